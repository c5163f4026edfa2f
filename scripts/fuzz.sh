#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and runs each on
# its seed corpus. Usage:
#   scripts/fuzz.sh                 a brief run of every target (what the tests do)
#   scripts/fuzz.sh --runs N [T..]  N executions of each target named (all by default)
#   scripts/fuzz.sh --seconds S [T..]
#   scripts/fuzz.sh --fork J --runs N [T..]   the same spread over J processes (N in all)
# New inputs a long run finds go to build-fuzz/corpus/NAME, never into the committed
# seeds; a crash leaves its input in build-fuzz/crashes/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-max_total_time=4)
fork=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --fork) fork=(-fork="$2" -ignore_crashes=0); shift 2 ;;
    *) break ;;
  esac
done
bash scripts/install-deps.sh clang libclang-rt-14-dev
build=${WARDEN_FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARDEN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi
mkdir -p "$build/crashes"
failed=0
passed=0
for n in "${targets[@]}"; do
  work="$build/corpus/$n"
  mkdir -p "$work"
  seeds=tests/fuzz/corpus/$n
  [ -d "$seeds" ] || seeds=""
  echo "== fuzz_$n"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$n" "${limit[@]}" ${fork[@]+"${fork[@]}"} -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$n-" "$work" ${seeds:+"$seeds"} 2>"$build/fuzz_$n.log"; then
    # One process reports its executions at the end, a forked run in its last line.
    grep -E 'stat::number_of_executed_units|INFO: fuzzed for' "$build/fuzz_$n.log" || true
    passed=$((passed + 1))
  else
    tail -n 40 "$build/fuzz_$n.log"
    echo "fuzz_$n FAILED (input in $build/crashes/)" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
