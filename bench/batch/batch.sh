#!/usr/bin/env bash
# The batch's pages per second on 200 one-page documents against the engine
# alone with as many engines at once, and a Slurm job array on this one
# machine against the batch with the same CPUs. Everything runs on CORES
# (taskset), one thread per engine; each figure is the median of ROUNDS.
#
#   bench/batch/batch.sh [BUILD_FOLDER] [CORES] [ROUNDS] [TASKS]   (defaults: build, 0-7, 5, 4)
#
# The engine alone reads the very 1-bit pages the batch hands it, TASKS
# engines at once through xargs; the array has TASKS tasks of CPUS/TASKS CPUs
# each on a Slurm of this machine started by tests/slurm/single-node.sh. A
# last figure stays put on a machine others load: the batch with a stand-in
# engine that only sleeps 0.3 s a page, against the time that takes at best.
# Needs the GUI build (the start image and the engine beside the program).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
root=$(pwd)
build=$(readlink -f "${1:-build}")
cores=${2:-0-7}
rounds=${3:-5}
tasks=${4:-4}
documents=200
cli=$build/cli/vellora-cli
engine=$build/cli/ocr/tesseract
cpus=$(taskset -c "$cores" nproc)
[ $((cpus % tasks)) = 0 ] || { echo "batch.sh: $cpus CPUs do not split into $tasks tasks" >&2; exit 2; }
work=$(mktemp -d)
source "$root/tests/slurm/single-node.sh"
trap 'slurm_stop "$work/slurm"; rm -rf "$work"' EXIT
export OMP_THREAD_LIMIT=1 TEMP=$work/temp TESSDATA_PREFIX=$build/cli/ocr/tessdata
mkdir -p "$TEMP" "$work/in" "$work/bmp"

for ((i = 0; i < documents; i++)); do
  name=$(printf 'doc-%03d' "$i")
  "$cli" convert "$build/app/test.tif" "$work/in/$name.tif" --page $((i % 3 + 1))
  "$cli" convert "$work/in/$name.tif" "$work/bmp/$name.bmp" --bits 1
done

# Seconds of wall time the command takes.
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  echo "$EPOCHREALTIME - $start" | bc -l
}
# Processor seconds (user and system) the command and its children take:
# steadier than wall time on a machine other work loads.
processor_seconds() {
  "$@" >/dev/null 2>&1
  # Here, not in a pipe: a pipe's shell has no children of its own to count.
  times >"$work/times"
  tail -n 1 "$work/times" | awk '{split($1, u, "[ms]"); split($2, s, "[ms]"); print u[1] * 60 + u[2] + s[1] * 60 + s[2]}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

engine_alone() {
  rm -rf "$work/alone" && mkdir -p "$work/alone"
  ls "$work/bmp" | taskset -c "$cores" xargs -P "$cpus" -I{} \
    "$engine" "$work/bmp/{}" "$work/alone/{}" -l eng
}
batch() {
  rm -rf "$work/out"
  taskset -c "$cores" "$cli" batch "$work/in" --out "$work/out" --text --jobs "$cpus"
}
# A copy of the program beside an engine that sleeps.
make_sleeper() {
  mkdir -p "$work/sleeper/ocr/tessdata" "$work/sleeper-temp"
  cp "$cli" "$build/cli/"*.so "$work/sleeper/"
  echo eng >"$work/sleeper/ocr/tessdata/eng.traineddata"
  printf '#!/bin/sh\nsleep 0.3\necho text > output.txt\n' >"$work/sleeper/ocr/tesseract"
  chmod +x "$work/sleeper/ocr/tesseract"
}
sleeper_batch() {
  rm -rf "$work/slept"
  TEMP=$work/sleeper-temp "$work/sleeper/vellora-cli" batch "$work/in" --out "$work/slept" --text \
    --jobs "$cpus"
}
array() {
  rm -rf "$work/array" "$work/logs"
  local job
  job=$(VELLORA_CLI=$cli VELLORA_LOG_DIR=$work/logs sbatch --parsable --array=0-$((tasks - 1)) \
    --cpus-per-task=$((cpus / tasks)) --output=/dev/null \
    "$root/deploy/slurm/vellora-batch.sbatch" "$work/in" "$work/array" --text)
  slurm_wait_for "[ -z \"\$(squeue -h -j $job -o %i)\" ]" 100000
  [ "$(cat "$work/logs"/*.jsonl | grep -c '"status":"done"')" = "$documents" ]
}

# The daemons, and so the array's tasks, run on the same cores.
taskset -c "$cores" bash -c "source '$root/tests/slurm/single-node.sh'; slurm_start '$work/slurm' $cpus" ||
  { echo "batch.sh: Slurm could not start; the array is left out" >&2; tasks=0; }
export SLURM_CONF=$work/slurm/slurm.conf
# The controller's first allocation after its start waits for the node to settle.
[ "$tasks" = 0 ] || srun --cpus-per-task=1 true

make_sleeper
declare -A times
for ((round = 0; round < rounds; round++)); do
  times[alone]+=" $(seconds engine_alone)"
  times[batch]+=" $(seconds batch)"
  [ "$tasks" = 0 ] || times[array]+=" $(seconds array)"
  times[sleeper]+=" $(seconds sleeper_batch)"
  times[alone_cpu]+=" $(processor_seconds engine_alone)"
  times[batch_cpu]+=" $(processor_seconds batch)"
done
alone=$(median ${times[alone]})
ours=$(median ${times[batch]})
echo "cores: $cpus ($cores) of $(nproc --all); $documents one-page documents, median of $rounds"
printf 'engine alone  %6.2f s  %6.2f pages/s\n' "$alone" "$(echo "$documents / $alone" | bc -l)"
printf 'batch         %6.2f s  %6.2f pages/s  (%.3f of the engine alone)\n' "$ours" \
  "$(echo "$documents / $ours" | bc -l)" "$(echo "$alone / $ours" | bc -l)"
alone_cpu=$(median ${times[alone_cpu]})
batch_cpu=$(median ${times[batch_cpu]})
printf 'processor time a page: engine alone %.1f ms, batch %.1f ms (%.3f)\n' \
  "$(echo "$alone_cpu * 1000 / $documents" | bc -l)" "$(echo "$batch_cpu * 1000 / $documents" | bc -l)" \
  "$(echo "$alone_cpu / $batch_cpu" | bc -l)"
if [ "$tasks" != 0 ]; then
  array_time=$(median ${times[array]})
  printf 'slurm array   %6.2f s  %6.2f pages/s  (%.3f of the batch; %d tasks of %d CPUs)\n' \
    "$array_time" "$(echo "$documents / $array_time" | bc -l)" "$(echo "$ours / $array_time" | bc -l)" \
    "$tasks" $((cpus / tasks))
fi
best=$(echo "$documents * 0.3 / $cpus" | bc -l)
slept=$(median ${times[sleeper]})
printf 'batch, 0.3 s stand-in engine  %6.2f s  (%.3f of the best, %.2f s)\n' "$slept" \
  "$(echo "$best / $slept" | bc -l)" "$best"
