#!/usr/bin/env bash
# Long fuzzing campaign: every libFuzzer target of fuzz/ (or those named) for MINUTES each,
# one target after the other, each in libFuzzer's fork mode with WORKERS processes on a copy
# of its corpus. Crashes, leaks, timeouts and out-of-memory cases do not stop a target; each
# is kept under build/fuzz/campaign/<target>/ (turn them into regression inputs of the
# target's corpus). Prints a table: executions, executions per second, coverage (edges and
# features), corpus size and findings per target.
#
#   fuzz/campaign.sh [-m MINUTES] [-w WORKERS] [target ...]    (defaults: 30 minutes, 1 worker)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=30
workers=1
while getopts "m:w:" opt; do
  case "$opt" in
    m) minutes="$OPTARG" ;;
    w) workers="$OPTARG" ;;
    *) echo "usage: $0 [-m MINUTES] [-w WORKERS] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBILINK_BUILD_FUZZ=ON -DORBILINK_BUILD_TESTS=OFF -DORBILINK_BUILD_BENCH=OFF > /dev/null
cmake --build build/fuzz --target orbilink_fuzzers

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

out=build/fuzz/campaign
mkdir -p "$out"
for name in "${names[@]}"; do
  dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$dir/corpus/"; fi
  echo "== $name: ${seconds} s, ${workers} worker(s)"
  start=$(date +%s)
  # CPU seconds of the target and its fork-mode children: on a shared machine executions per
  # CPU second say more than executions per wall-clock second.
  TIMEFORMAT="%U %S"
  { time "./build/fuzz/fuzz/$name" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" > "$dir/log.txt" 2>&1 || true; } 2> "$dir/cpu"
  echo $(( $(date +%s) - start )) > "$dir/seconds"
done

# Fork mode prints "#<executions>: cov: <edges> ft: <features> corp: <inputs> ..." lines; the
# last one holds the totals.
count() { find "$1" -maxdepth 1 -type f -name "$2-*" | wc -l; }
printf "\n%-20s %8s %8s %12s %8s %10s %7s %7s %7s %7s %8s %5s %5s\n" target seconds cpu-s \
  executions exec/s exec/cpu-s cov ft corpus crashes timeouts ooms leaks
for name in "${names[@]}"; do
  dir="$out/$name"
  line="$(grep -E '^#[0-9]+: cov: ' "$dir/log.txt" | tail -1 || true)"
  execs="$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$line")"
  cov="$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<< "$line")"
  ft="$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<< "$line")"
  corp="$(find "$dir/corpus" -type f | wc -l)"
  secs="$(cat "$dir/seconds")"
  cpu="$(awk '{ printf "%d", $1 + $2 }' "$dir/cpu")"
  rate=$(awk -v e="${execs:-0}" -v s="$secs" 'BEGIN { printf "%d", (s > 0 ? e / s : 0) }')
  cpu_rate=$(awk -v e="${execs:-0}" -v s="$cpu" 'BEGIN { printf "%d", (s > 0 ? e / s : 0) }')
  printf "%-20s %8s %8s %12s %8s %10s %7s %7s %7s %7s %8s %5s %5s\n" "$name" "$secs" "$cpu" \
    "${execs:-0}" "$rate" "$cpu_rate" \
    "${cov:--}" "${ft:--}" "$corp" "$(count "$dir/findings" crash)" "$(count "$dir/findings" timeout)" \
    "$(count "$dir/findings" oom)" "$(count "$dir/findings" leak)"
done
