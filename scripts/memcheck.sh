#!/usr/bin/env bash
# Runs the whole unit-test suite under valgrind's memcheck, then a short subset of the
# end-to-end tests with Warden itself under memcheck. Not part of the test command (it
# takes a while); one command from a fresh clone:
#
#   bash scripts/memcheck.sh            unit tests and the end-to-end subset
#   bash scripts/memcheck.sh --unit     unit tests only
#
# Exits non-zero when memcheck reported any error (invalid access, uninitialised value,
# a definite or indirect leak) in any process it watched. Test failures are reported too,
# apart from memcheck's verdict: under memcheck everything runs 20-50 times slower, so a
# test that waits on real time may miss its time-out there.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --peers valgrind || exit 1
build=${WARDEN_MEMCHECK_BUILD:-build-memcheck}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$(nproc)" || exit 1
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"
# Errors count only from memcheck itself: the exit code 99 is memcheck's, a test's own
# failure gives 1. Leaks of the C library's and GoogleTest's start-up are not the
# program's; "definite" and "indirect" are.
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  --track-origins=yes --num-callers=30 --child-silent-after-fork=yes)
export WARDEN_BIN=$PWD/$build/src/app/warden WARDEN_TOOLS=$PWD/$build/tools WARDEN_SOURCE=$PWD

memcheck_failed=0
tests_failed=0
run_one() {
  local name=$1
  shift
  local log=$logs/$name.log
  "${vg[@]}" --log-file="$log.%p" "$@" >"$logs/$name.out" 2>&1
  local status=$?
  local errors
  errors=$(cat "$log".* 2>/dev/null | grep -E 'ERROR SUMMARY: [1-9]' | head -n 1)
  if [ "$status" -eq 99 ] || [ -n "$errors" ]; then
    echo "MEMCHECK $name: errors (see $log.*)"
    grep -h -A 30 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ .*bytes in .* (definitely|indirectly) lost)' \
      "$log".* | head -n 60
    memcheck_failed=$((memcheck_failed + 1))
  elif [ "$status" -ne 0 ]; then
    echo "memcheck $name: clean, but the tests failed under it (status $status; see $logs/$name.out)"
    grep -E '^\[  FAILED  \]' "$logs/$name.out" | head -n 20
    tests_failed=$((tests_failed + 1))
  else
    echo "memcheck $name: clean, $(grep -E '^\[  PASSED  \]' "$logs/$name.out")"
  fi
}

for sub in support bbs net console snoop zmodem terminal app tools; do
  bin=$build/tests/$sub/${sub}_tests
  [ -x "$bin" ] || continue
  run_one "$sub" "$bin"
done

if [ "${1:-}" != "--unit" ]; then
  # Warden under memcheck in the end-to-end tests: the tests start $WARDEN_BIN in tmux, so
  # a small wrapper puts memcheck in front of it, one log per Warden process.
  wrapper=$PWD/$logs/warden-under-memcheck
  cat >"$wrapper" <<EOF
#!/bin/sh
exec valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \\
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \\
  --log-file=$PWD/$logs/e2e-warden.log.%p $PWD/$build/src/app/warden "\$@"
EOF
  chmod 755 "$wrapper"
  # Short screens that start, draw, take keys and end: start-up, the node list and its
  # actions, snoop and chat, the directory.
  subset='StartupE2E.NoConfigurationFound:StartupE2E.ValidConfiguration*:MonitorE2E.NodeList*:MonitorE2E.KickAndKillGhost:SnoopChatE2E.SnoopShows*:SnoopChatE2E.ChatBoth*:DirectoryE2E.FirstVisit*:DirectoryE2E.AddDelete*'
  WARDEN_BIN=$wrapper "$build/tests/e2e/e2e_tests" --gtest_filter="$subset" >"$logs/e2e.out" 2>&1
  e2e_status=$?
  n_logs=$(ls "$logs"/e2e-warden.log.* 2>/dev/null | wc -l)
  bad=$(grep -l -E 'ERROR SUMMARY: [1-9]' "$logs"/e2e-warden.log.* 2>/dev/null)
  if [ -n "$bad" ]; then
    echo "MEMCHECK e2e: errors in Warden (see $bad)"
    grep -h -B 2 -A 30 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall param|[0-9,]+ .*bytes in .* (definitely|indirectly) lost)' \
      $bad | head -n 60
    memcheck_failed=$((memcheck_failed + 1))
  elif [ "$n_logs" -eq 0 ]; then
    echo "MEMCHECK e2e: no Warden ran under memcheck (see $logs/e2e.out)"
    memcheck_failed=$((memcheck_failed + 1))
  else
    echo "memcheck e2e: $n_logs Warden runs clean"
    if [ "$e2e_status" -ne 0 ]; then
      echo "  but some tests failed under it (see $logs/e2e.out):"
      grep -E '^\[  FAILED  \]' "$logs/e2e.out" | head -n 20
      tests_failed=$((tests_failed + 1))
    fi
  fi
fi

echo "memcheck: $memcheck_failed with errors, $tests_failed with failing tests under memcheck"
[ "$memcheck_failed" -eq 0 ]
