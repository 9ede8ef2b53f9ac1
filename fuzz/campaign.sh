#!/usr/bin/env bash
# Long fuzzing campaign: every libFuzzer target of fuzz/ (or those named) for MINUTES each or
# until it has run EXECUTIONS inputs, JOBS targets at once, each in libFuzzer's fork mode with
# WORKERS processes on a copy of its corpus (so JOBS x WORKERS cores are busy). Crashes, leaks, timeouts and out-of-memory cases do not stop a target; each
# is kept under build/fuzz/campaign/<target>/ (turn them into regression inputs of the
# target's corpus). Prints a table: executions, executions per second, coverage (edges and
# features), corpus size and findings per target.
#
#   fuzz/campaign.sh [-m MINUTES] [-n EXECUTIONS] [-w WORKERS] [-j JOBS] [-b] [target ...]
#   (defaults: 30 minutes, no execution goal, 1 worker, 1 target at a time; -b runs the
#   targets as built, without configuring and building first; -t only prints the table of
#   the last campaign of the targets). CAMPAIGN_OUT sets the folder (build/fuzz/campaign).
#
# Besides the table, each target's covered functions (libFuzzer's -print_coverage over the
# corpus it ended with) are kept in build/fuzz/campaign/<target>/covered.txt, to show which
# message decoders the campaign reached.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=30
runs=-1
workers=1
jobs=1
build=1
table_only=0
while getopts "m:n:w:j:bt" opt; do
  case "$opt" in
    m) minutes="$OPTARG" ;;
    n) runs="$OPTARG" ;;
    w) workers="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    b) build=0 ;;
    t) table_only=1 build=0 ;;
    *) echo "usage: $0 [-m MINUTES] [-n EXECUTIONS] [-w WORKERS] [-j JOBS] [-b] [-t] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bdir="${FUZZ_BUILD:-build/fuzz}"
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')

if [ "$build" -eq 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORBILINK_BUILD_FUZZ=ON -DORBILINK_BUILD_TESTS=OFF -DORBILINK_BUILD_BENCH=OFF > /dev/null
  cmake --build "$bdir" --target orbilink_fuzzers
fi

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

out="${CAMPAIGN_OUT:-build/fuzz/campaign}"
mkdir -p "$out"
run_one() {
  local name="$1" dir="$out/$1" start
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$dir/corpus/"; fi
  echo "== $name: at most ${seconds} s and ${runs} executions, ${workers} worker(s)"
  start=$(date +%s)
  # CPU seconds of the target and its fork-mode children: on a shared machine executions per
  # CPU second say more than executions per wall-clock second.
  TIMEFORMAT="%U %S"
  { time "./$bdir/fuzz/$name" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" > "$dir/log.txt" 2>&1 || true; } 2> "$dir/cpu"
  echo $(( $(date +%s) - start )) > "$dir/seconds"
  "./$bdir/fuzz/$name" -runs=0 -print_coverage=1 "$dir/corpus" 2>&1 | grep "^COVERED_FUNC" \
    > "$dir/covered.txt" || true
}
running=0
for name in "${names[@]}"; do
  [ "$table_only" -eq 1 ] && break
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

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
