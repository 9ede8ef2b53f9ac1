#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang and runs each for FUZZ_SECONDS (60) on a
# copy of its corpus, as many at once as the machine has cores. Fails on any crash, leak,
# timeout or sanitizer report (libFuzzer exits non-zero); the failing input is kept under
# build/fuzz/artifacts/ and each target's output under build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBILINK_BUILD_FUZZ=ON -DORBILINK_BUILD_TESTS=OFF -DORBILINK_BUILD_BENCH=OFF
cmake --build build/fuzz --target orbilink_fuzzers

mkdir -p build/fuzz/artifacts build/fuzz/logs
run_one() {
  local name="$1" work status=0
  work="$(mktemp -d)"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/"; fi
  "./build/fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/${name}-" "$work" \
    > "build/fuzz/logs/$name.log" 2>&1 || status=$?
  rm -rf "$work"
  echo "$status" > "build/fuzz/logs/$name.status"
}

names=()
for src in fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  names+=("$(basename "$src" .cpp)")
done
running=0
for name in "${names[@]}"; do
  echo "== fuzzing $name for ${seconds} s"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

failed=0
for name in "${names[@]}"; do
  status="$(cat "build/fuzz/logs/$name.status")"
  grep -h "stat::number_of_executed_units" "build/fuzz/logs/$name.log" | sed "s/^/$name: /" || true
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit $status); inputs in build/fuzz/artifacts/, output in build/fuzz/logs/$name.log"
    tail -40 "build/fuzz/logs/$name.log"
    failed=1
  fi
done
exit "$failed"
