#!/usr/bin/env bash
# Runs one libFuzzer target of the parsers over its seed corpus, then fuzzes it.
#
#   scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_FLAGS...]   (SECONDS defaults to 60)
#   scripts/fuzz.sh --list
#
# Builds the `fuzz` preset's target first (TQ_FUZZ_NO_BUILD=1 skips that). Inputs that
# reach new code are kept in build/fuzz/corpus/TARGET (TQ_FUZZ_WORK_DIR puts them
# elsewhere); a crashing input is saved in build/fuzz/artifacts/TARGET/. Copy the inputs
# worth keeping into fuzz/corpus/TARGET. One process, one job: the machine is shared.
# Ends with one line "fuzz: TARGET: ..."; the exit status is non-zero on a finding.
set -uo pipefail
cd "$(dirname "$0")/.."

TARGETS=(settings offline_heartbeats manual_queue api_records rfc3339 http_date
         update_manifest minisign_key minisign_signature window_channel window_messages)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${TARGETS[@]}"
  exit 0
fi
target=${1:-}
if [ -z "$target" ] || [[ ! " ${TARGETS[*]} " =~ " $target " ]]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER_FLAGS...]; targets: ${TARGETS[*]}" >&2
  exit 2
fi
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

if [ "${TQ_FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null || exit 1
  cmake --build --preset fuzz --target "${target}_fuzz" -j2 >/dev/null || exit 1
fi

binary=build/fuzz/fuzz/${target}_fuzz
work=${TQ_FUZZ_WORK_DIR:-build/fuzz/corpus}/$target
artifacts=build/fuzz/artifacts/$target
log=build/fuzz/logs/$target.log
mkdir -p "$work" "$artifacts" "$(dirname "$log")"
dict=()
case $target in
  settings|offline_heartbeats|manual_queue|api_records|update_manifest|window_messages) dict=(-dict=fuzz/dict/json.dict) ;;
esac

# The first directory takes the new inputs; the seeds are read only.
"$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${dict[@]}" "$@" "$work" "fuzz/corpus/$target" >"$log" 2>&1
rc=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
corpus=$(find "$work" "fuzz/corpus/$target" -type f | wc -l)
if [ "$rc" -eq 0 ]; then
  echo "fuzz: $target: ${runs:-0} runs in ${seconds} s over ${corpus} inputs, no finding"
  exit 0
fi
grep -E '^==[0-9]+==ERROR|runtime error|property failed|^SUMMARY|^artifact_prefix|Test unit written' "$log" | head -12
echo "fuzz: $target: FINDING after ${runs:-?} runs (exit $rc); log $log, input in $artifacts/"
exit 1
