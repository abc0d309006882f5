#!/usr/bin/env bash
# The job array on a real one-machine Slurm: 40 small documents read by a
# 4-task array with the installed engine, one task cancelled while it reads
# and submitted again alone; every output must then be there once, whole,
# and the same as a batch on one machine makes, and no document may have
# been read twice.
#
#   tests/slurm/array-test.sh BUILD   # BUILD: a build folder with cli/vellora-cli
#
# Skipped, with a line saying why, only where Slurm cannot start here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
cli=$build/cli/vellora-cli
page_source=$build/app/test.tif
script=$root/deploy/slurm/vellora-batch.sbatch
documents=40 tasks=4 cancelled_task=2

source "$here/single-node.sh"

fail() {
  echo "FAILED: slurm array: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: slurm array: $*"
  exit 0
}

for tool in munged slurmctld slurmd sbatch squeue scancel scontrol; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$cli" ] && [ -f "$page_source" ] || fail "$cli or $page_source is missing: build first"

work=$(mktemp -d)
cleanup() {
  slurm_stop "$work/slurm"
  rm -rf "$work"
}
trap cleanup EXIT

# Each document is one page of the start image, the three pages in turn.
mkdir -p "$work/in"
for ((i = 0; i < documents; i++)); do
  "$cli" convert "$page_source" "$work/in/$(printf 'doc-%02d.tif' "$i")" --page $((i % 3 + 1))
done
export SOURCE_DATE_EPOCH=1700000000 TEMP=$work/temp
mkdir -p "$TEMP"
options=(--pdf --hocr --text)

"$cli" batch "$work/in" --out "$work/alone" "${options[@]}" --jobs "$tasks" 2>"$work/alone.err" ||
  fail "the batch on one machine failed: $(cat "$work/alone.err")"

# A task run again alone without the array's size is refused, not taken
# for a shard of an array of one.
if SLURM_ARRAY_TASK_ID=$cancelled_task SLURM_ARRAY_TASK_COUNT=1 VELLORA_CLI=$cli \
  bash "$script" "$work/in" "$work/never" 2>"$work/alone-task.err"; then
  fail "a task alone without VELLORA_SHARDS ran"
fi
grep -q VELLORA_SHARDS "$work/alone-task.err" || fail "the refusal does not name VELLORA_SHARDS"
[ ! -e "$work/never" ] || fail "the refused task wrote outputs"

slurm_start "$work/slurm" "$tasks" || skip "Slurm could not start on this machine (see above)"

export VELLORA_CLI=$cli VELLORA_LOG_DIR=$work/logs
submit() {
  sbatch --parsable --cpus-per-task=1 --output="$work/logs/slurm-%A_%a.out" "$@" \
    "$script" "$work/in" "$work/out" "${options[@]}"
}
# Jobs of the array still waiting or running.
unfinished() { squeue -h -j "$1" -o %i 2>/dev/null | wc -l; }
done_lines() { cat "$work/logs"/vellora-batch-"$1"_*.jsonl 2>/dev/null | grep -c '"status":"done"' || true; }
task_log() { echo "$work/logs/vellora-batch-$1_$2.jsonl"; }

mkdir -p "$work/logs"
array=$(submit --array=0-$((tasks - 1)))
# Cancelled once it has finished a document and before it finished its share.
slurm_wait_for "grep -q '\"status\":\"done\"' '$(task_log "$array" "$cancelled_task")'" 1200 ||
  fail "task $cancelled_task never finished a document"
scancel "${array}_${cancelled_task}"
slurm_wait_for "[ \$(unfinished $array) = 0 ]" 1200 || fail "the array never ended"
state=$(scontrol show job "${array}_${cancelled_task}" | grep -o 'JobState=[A-Z]*')
[ "$state" = JobState=CANCELLED ] || fail "task $cancelled_task ended as $state, not cancelled"
share=$((documents / tasks))
before=$(grep -c '"status":"done"' "$(task_log "$array" "$cancelled_task")" || true)
[ "$before" -lt "$share" ] || fail "task $cancelled_task had finished its share before the cancel"
echo "slurm array: task $cancelled_task cancelled after $before of its $share documents"

again=$(VELLORA_SHARDS=$tasks submit --array=$cancelled_task)
slurm_wait_for "[ \$(unfinished $again) = 0 ]" 1200 || fail "the resubmitted task never ended"
grep -q '"status":"skipped"' "$(task_log "$again" "$cancelled_task")" ||
  fail "the resubmitted task skipped nothing"

# Every document read once in all: nothing lost, nothing read twice.
total=$(($(done_lines "$array") + $(done_lines "$again")))
[ "$total" = "$documents" ] || fail "$total documents were read, not $documents"
# Every output once and whole: the very bytes the batch on one machine wrote,
# and nothing else (no temporaries, no locks).
diff -r "$work/alone" "$work/out" >"$work/diff" || fail "the outputs differ: $(head -n 5 "$work/diff")"
echo "PASSED: slurm array: $documents documents, $tasks tasks, one cancelled and resubmitted"
