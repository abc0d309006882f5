#!/usr/bin/env bash
# Runs every fuzz harness of a build for a bounded time, starting from a copy
# of its seed corpus (so the repository's corpus is never written to).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for harness in $(find "$build/fuzz" -type f -executable -name 'fuzz_*' | sort); do
  name=$(basename "$harness")
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  echo "-- $name (${seconds}s)"
  if ! (cd "$work" && "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
        -print_final_stats=0 "$work" 2>"$work.log"); then
    tail -n 60 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
