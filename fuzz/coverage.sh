#!/usr/bin/env bash
# Branch coverage that a fuzz target's corpus reaches in the decoders behind it: builds the
# targets for source-based coverage without sanitizers (build/fuzzcov), runs TARGET over its
# corpus once and prints, for each source FILE, the branch outcomes taken of every function
# defined in it (each condition counts twice: true and false) and their sum. Functions whose
# name matches the -x pattern (say the file's writers, which no decoding input reaches) are
# listed but left out of the sum.
#
#   fuzz/coverage.sh [-c CORPUS] [-x PATTERN] [-b] TARGET FILE...
#   (CORPUS defaults to fuzz/corpus/TARGET; -b runs the target as built)
#
# Example: fuzz/coverage.sh -x '^orbilink::kyvo::(write|kyvo_msm_sigid|msm_number|eph_min)|::(collect|rough_values|cell_values|put_field|split)\(' \
#            kyvo_fuzz codec/binary/kyvo/kyvo_msm.cpp codec/binary/kyvo/kyvo_eph.cpp
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
# Paths given relative to the caller's folder.
from_caller() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$here" "$1" ;; esac; }

corpus=""
exclude='^$'
build=1
while getopts "c:x:b" opt; do
  case "$opt" in
    c) corpus="$OPTARG" ;;
    x) exclude="$OPTARG" ;;
    b) build=0 ;;
    *) echo "usage: $0 [-c CORPUS] [-x PATTERN] [-b] TARGET FILE..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -lt 2 ]; then
  echo "usage: $0 [-c CORPUS] [-x PATTERN] [-b] TARGET FILE..." >&2
  exit 2
fi
target="$1"
shift
corpus="$(if [ -n "$corpus" ]; then from_caller "$corpus"; else printf '%s' "fuzz/corpus/$target"; fi)"
files=()
for f in "$@"; do files+=("$(from_caller "$f")"); done
bdir="${FUZZ_COVERAGE_BUILD:-build/fuzzcov}"
if [ ! -d "$corpus" ]; then
  echo "no corpus folder $corpus" >&2
  exit 1
fi

if [ "$build" -eq 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORBILINK_BUILD_FUZZ=ON -DORBILINK_FUZZ_COVERAGE=ON -DORBILINK_BUILD_TESTS=OFF \
    -DORBILINK_BUILD_BENCH=OFF > /dev/null
  cmake --build "$bdir" --target "$target"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
LLVM_PROFILE_FILE="$work/run.profraw" "$bdir/fuzz/$target" -runs=0 -artifact_prefix="$work/" "$corpus" \
  > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
llvm-profdata merge -sparse "$work/run.profraw" -o "$work/run.profdata"
llvm-cov export -format=text -instr-profile="$work/run.profdata" "$bdir/fuzz/$target" > "$work/cov.json"

python3 - "$work/cov.json" "$exclude" "${files[@]}" <<'EOF'
import json, os, re, subprocess, sys

data = json.load(open(sys.argv[1]))["data"][0]
exclude = re.compile(sys.argv[2])
files = [os.path.realpath(f) for f in sys.argv[3:]]
funcs = [f for f in data["functions"] if os.path.realpath(f["filenames"][0]) in files]
names = subprocess.run(["llvm-cxxfilt"], input="\n".join(f["name"].split(":")[-1] for f in funcs),
                       capture_output=True, text=True).stdout.splitlines()
for path in files:
    rel = os.path.relpath(path)
    print(f"\n{rel}")
    print(f"  {'branch outcomes':>15}  function")
    taken = total = 0
    for f, name in sorted(zip(funcs, names), key=lambda p: p[0]["regions"][0][0]):
        if os.path.realpath(f["filenames"][0]) != path:
            continue
        b = [x for x in f["branches"] if x[6] == 0]  # the function's own file, not expansions
        t = sum((x[4] > 0) + (x[5] > 0) for x in b)
        n = 2 * len(b)
        left = exclude.search(name) is not None
        print(f"  {t:>7} / {n:<5}  {'(left out) ' if left else ''}{name[:110]}")
        if not left:
            taken += t
            total += n
    if not any(os.path.realpath(f["filenames"][0]) == path for f in funcs):
        print("  no function of this file in the target", file=sys.stderr)
        sys.exit(1)
    share = 100.0 * taken / total if total else 0.0
    print(f"  {taken:>7} / {total:<5}  sum ({share:.0f} %)")
EOF
