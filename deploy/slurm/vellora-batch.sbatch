#!/usr/bin/env bash
# One task of a Slurm job array reading an archive: task K of N takes every
# N-th document of the sorted list from the K-th, with one engine per CPU
# the job gives it. Input and output folders are shared by every node.
#
#   sbatch --array=0-15 --cpus-per-task=8 vellora-batch.sbatch INPUT OUT [BATCH OPTIONS]
#
# BATCH OPTIONS are vellora-cli batch's (--pdf, --hocr, --text, -l CODE;
# --pdf when no option is given). A task that was cancelled or failed is run again
# alone with the array's size given, and reads only what it did not finish:
#
#   sbatch --array=5 --export=ALL,VELLORA_SHARDS=16 vellora-batch.sbatch INPUT OUT ...
#
# VELLORA_CLI names the program (default: vellora-cli on PATH); each task's
# log of one JSON line per document goes to VELLORA_LOG_DIR (default OUT).
#SBATCH --job-name=vellora-batch
#SBATCH --cpus-per-task=4
#SBATCH --output=vellora-batch-%A_%a.out
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-(N-1) $0 INPUT OUT [BATCH OPTIONS]" >&2
  exit 2
fi
input=$1 out=$2
shift 2
[ $# -gt 0 ] || set -- --pdf

# A task submitted again alone is an array of one: its size is not the
# array's. (Task 0 alone would take every document; the records and locks
# keep that right, only slower.)
shards=${VELLORA_SHARDS:-$SLURM_ARRAY_TASK_COUNT}
if [ "$SLURM_ARRAY_TASK_ID" -ge "$shards" ]; then
  echo "task $SLURM_ARRAY_TASK_ID of $shards: run alone, it needs VELLORA_SHARDS=N," \
    "the size of the array it belongs to" >&2
  exit 2
fi
logs=${VELLORA_LOG_DIR:-$out}
mkdir -p "$logs"
# The engine runs on one thread: the job's CPUs are its engines.
export OMP_THREAD_LIMIT=1
exec "${VELLORA_CLI:-vellora-cli}" batch "$input" --out "$out" "$@" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" --shard "$SLURM_ARRAY_TASK_ID/$shards" \
  --log "$logs/vellora-batch-${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl"
