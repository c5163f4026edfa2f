#!/usr/bin/env bash
# Builds the benchmarks in build-bench and prints their figures.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the benchmarks need beyond the normal build: libvterm as the reference emulator.
packages=(cmake g++ make pkg-config libvterm-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWARDEN_BENCH=ON -DWARDEN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target ansi_throughput

echo "== ANSI emulator throughput"
build-bench/bench/ansi_throughput "${WARDEN_BENCH_MIB:-64}"

# == Further figures (snoop latency, statistics time, idle CPU) go below, one section each.
