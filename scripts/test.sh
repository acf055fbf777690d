#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the C++ suite in the release build, the
# Debian package made from it (checked and run), the suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the
# parsers' fuzz targets, then the page's tests.
# Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

passed=0
failed=0
status=0

run_ctest() {
  local preset=$1
  echo "test: building preset $preset"
  cmake --preset "$preset" >/dev/null || return 1
  cmake --build --preset "$preset" || return 1
  echo "test: running preset $preset"
  local log
  log=$(mktemp)
  ctest --preset "$preset" 2>&1 | tee "$log" | grep -v -E '^ +Start +[0-9]+:|^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    failed=$((failed + 1))
  fi
  return "$rc"
}

# The Debian package of the release build: built, checked as Debian checks packages and
# run unpacked (scripts/check-package.sh). Each check counts as one test.
run_package() {
  echo "test: Debian package"
  local deb log rc line
  if ! deb=$(bash scripts/package.sh); then
    failed=$((failed + 1))
    return 1
  fi
  log=$(mktemp)
  bash scripts/check-package.sh "$deb" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^package: [0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  else
    failed=$((failed + 1))
  fi
  return "$rc"
}

for preset in ${TQ_TEST_PRESETS:-default debug tsan}; do
  run_ctest "$preset" || status=1
  if [ "$preset" = default ]; then
    run_package || status=1
  fi
done

# Each parser of outside input under libFuzzer: its seed corpus, then a few seconds of
# fuzzing (TQ_FUZZ_SECONDS, 0 skips the step). Each target counts as one test.
run_fuzz() {
  local seconds=$1
  echo "test: building preset fuzz"
  if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz; then
    failed=$((failed + 1))
    return 1
  fi
  echo "test: running fuzz targets, ${seconds} s each"
  local work target rc=0
  work=$(mktemp -d)
  for target in $(bash scripts/fuzz.sh --list); do
    if TQ_FUZZ_NO_BUILD=1 TQ_FUZZ_WORK_DIR="$work" bash scripts/fuzz.sh "$target" "$seconds"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      rc=1
    fi
  done
  rm -rf "$work"
  return "$rc"
}
if [ "${TQ_FUZZ_SECONDS:-10}" != 0 ]; then
  run_fuzz "${TQ_FUZZ_SECONDS:-10}" || status=1
fi

if [ -f ui/package.json ]; then
  echo "test: page tests"
  log=$(mktemp)
  (cd ui && npm test --silent) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  # Vitest's summary: "Tests  N passed | M failed (T)"
  ui_line=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ *Tests +' | tail -1)
  rm -f "$log"
  ui_passed=$(grep -oE '[0-9]+ passed' <<<"$ui_line" | grep -oE '[0-9]+' || echo 0)
  ui_failed=$(grep -oE '[0-9]+ failed' <<<"$ui_line" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + ${ui_passed:-0}))
  failed=$((failed + ${ui_failed:-0}))
  if [ "$rc" -ne 0 ]; then
    status=1
    [ "${ui_failed:-0}" -eq 0 ] && failed=$((failed + 1))
  fi
fi

if [ -f ui/package.json ]; then
  echo "test: page in Chromium"
  log=$(mktemp)
  (cd ui && npm run --silent e2e) 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  e2e_line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  rm -f "$log"
  if [[ $e2e_line =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  elif [ "$rc" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ "$rc" -ne 0 ] && status=1
fi

echo "$passed passed, $failed failed"
exit "$status"
