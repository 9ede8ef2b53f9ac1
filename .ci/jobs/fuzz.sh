#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang and runs each for FUZZ_SECONDS (60) on a
# copy of its corpus. Fails on any crash, leak, timeout or sanitizer report (libFuzzer exits
# non-zero); the failing input is kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORBILINK_BUILD_FUZZ=ON -DORBILINK_BUILD_TESTS=OFF -DORBILINK_BUILD_BENCH=OFF
cmake --build build/fuzz --target orbilink_fuzzers

mkdir -p build/fuzz/artifacts
for src in fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name="$(basename "$src" .cpp)"
  work="$(mktemp -d)"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/"; fi
  echo "== fuzzing $name for ${seconds} s"
  status=0
  "./build/fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/${name}-" "$work" || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit $status); inputs in build/fuzz/artifacts/"
    exit "$status"
  fi
done
