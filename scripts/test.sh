#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build with the
# end-to-end tests and the tests against real peers, clang-tidy on src/, the unit tests
# again under AddressSanitizer + UBSan, and a brief run of every fuzz target.
# Exits non-zero when anything failed; every step runs either way.
set -euo pipefail
cd "$(dirname "$0")/.."
# The real peers the tests talk to (telnetd under inetd, sshd), the fuzz build's compiler,
# clang-tidy and groff (the manual page's check) come with the test run; the build itself
# needs only the base list.
bash scripts/install-deps.sh --peers clang libclang-rt-14-dev clang-tidy groff-base
jobs=$(nproc)
# A hung test is a failure, not a stalled run. Only tests that depend on real time (the
# label "timing") are run again when they fail, up to three runs in all, so that a briefly
# overloaded machine does not fail the run; their first failure stays in the log above the
# summary, and the count of those that needed a second try is printed (0 on a quiet
# machine: a number that grows points at a test that should be handed its time).
ctest_flags=(--output-on-failure --no-tests=error --timeout 300 -j "$jobs")
run_ctest() {
  local dir=$1
  shift
  local status=0
  ctest --test-dir "$dir" "${ctest_flags[@]}" -LE timing "$@" || status=1
  local failed_log="$dir/Testing/Temporary/LastTestsFailed.log" retried=0
  if ! ctest --test-dir "$dir" "${ctest_flags[@]}" -L timing "$@"; then
    local first
    first=$(wc -l <"$failed_log" 2>/dev/null || echo 0)
    if ctest --test-dir "$dir" "${ctest_flags[@]}" -L timing --rerun-failed \
      --repeat until-pass:2 "$@"; then
      retried=$first
    else
      status=1
      retried=$((first - $(wc -l <"$failed_log" 2>/dev/null || echo 0)))
    fi
  fi
  echo "timing tests in $dir that needed a second try: $retried"
  return $status
}

failed=0
# The house layout is checked, not argued about: every C++ file as .clang-format says.
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "Some files are not formatted; run clang-format -i on them." >&2
  failed=1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_ctest build || failed=1

# The static checks .clang-tidy names, on every source of src/ as the plain build compiles
# it (the compiler's own warning options unknown to clang are let pass).
if ! git ls-files 'src/*.cpp' | xargs -P "$jobs" -n 4 clang-tidy -p build --quiet \
  --extra-arg=-Wno-unknown-warning-option; then
  echo "clang-tidy found faults in src/ (see above)." >&2
  failed=1
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWARDEN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan -E '^e2e_tests\.' || failed=1

# Every consumer of outside bytes has a fuzz target; each runs a few seconds here
# (scripts/fuzz.sh --runs N runs them long).
bash scripts/fuzz.sh || failed=1

if [ "$failed" -ne 0 ]; then
  echo "Some tests failed (see above)." >&2
fi
exit "$failed"
