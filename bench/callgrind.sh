#!/usr/bin/env bash
# Instructions per input byte of the ANSI emulator (ProcessBuf and everything under it,
# the console's drawing and output included) from a callgrind run over a 4 MiB slice of
# the benchmark's stream (the generated one, the generated host session's with
# --host-stream, or FILE's first 4 MiB).
#   bench/callgrind.sh [--host-stream | FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh valgrind pkg-config libvterm-dev
build="${WARDEN_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWARDEN_BENCH=ON -DWARDEN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ansi_throughput >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(4)
if [ "${1:-}" = --host-stream ]; then
  args=(4 --host-stream)
  shift
fi
if [ $# -ge 1 ]; then
  head -c $((4 * 1024 * 1024)) "$1" >"$work/slice"
  args=(--stream "$work/slice")
fi
bytes=$((4 * 1024 * 1024))
[ $# -ge 1 ] && bytes=$(stat -c %s "$work/slice")
valgrind --tool=callgrind --callgrind-out-file="$work/out" \
  --toggle-collect='warden::TTermAnsi::ProcessBuf*' \
  "$build"/bench/ansi_throughput "${args[@]}" --only-warden 2>"$work/log"
instructions=$(grep -E '^summary:|^totals:' "$work/out" | head -1 | awk '{print $2}')
awk -v i="$instructions" -v b="$bytes" \
  'BEGIN { printf "callgrind: %d instructions for %d input bytes: %.1f instructions per byte\n", i, b, i / b }'
if [ -n "${WARDEN_CALLGRIND_TOP:-}" ]; then
  callgrind_annotate "$work/out" 2>/dev/null | head -n "$((WARDEN_CALLGRIND_TOP + 25))"
fi
