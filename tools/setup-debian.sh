#!/usr/bin/env bash
# Installs what a fresh Debian (12 or newer) machine needs for the README's two commands,
# `cmake --workflow --preset test` and `cmake --workflow --preset main-job`: CMake, Ninja, g++,
# GoogleTest, pkg-config, zlib (.gz input), a JDK (the JNI layer and the main job's Java host),
# python3-matplotlib (track.png), Google Benchmark and Eigen (the benchmarks).
#   tools/setup-debian.sh          those packages
#   tools/setup-debian.sh --ci     also the aarch64 cross compiler, qemu-user and clang for the
#                                  other CI jobs (.ci/run calls it so)
# Run as root (or through sudo). Installs only what is missing; prints what it installs.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev zlib1g-dev
          openjdk-17-jdk-headless python3-matplotlib libbenchmark-dev libeigen3-dev)
case "${1:-}" in
  --ci) packages+=(g++-aarch64-linux-gnu qemu-user clang libclang-rt-14-dev) ;;
  "") ;;
  *) echo "usage: $0 [--ci]" >&2; exit 2 ;;
esac

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
for p in "${packages[@]}"; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -eq 0 ]; then
  echo "setup-debian: everything is installed"
  exit 0
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup-debian: run as root (missing: ${need[*]})" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup-debian: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${need[@]}"
