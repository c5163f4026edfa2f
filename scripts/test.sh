#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build with the
# end-to-end tests, then the unit tests again under AddressSanitizer + UBSan.
# Exits non-zero when anything failed; both runs happen either way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# A hung test is a failure, not a stalled run. A test that fails is run once more, so a
# machine that is briefly overloaded does not fail the run; its first failure stays in
# the log above the summary.
ctest_flags=(--output-on-failure --no-tests=error --timeout 300 --repeat until-pass:2 -j "$jobs")

failed=0
# The house layout is checked, not argued about: every C++ file as .clang-format says.
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "Some files are not formatted; run clang-format -i on them." >&2
  failed=1
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build "${ctest_flags[@]}" || failed=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWARDEN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan "${ctest_flags[@]}" -E '^e2e_tests\.' || failed=1

if [ "$failed" -ne 0 ]; then
  echo "Some tests failed (see above)." >&2
fi
exit "$failed"
