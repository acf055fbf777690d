#!/usr/bin/env bash
# Chaos days: tq-sim against tq-devserver on one virtual clock through simulated working
# days with random faults, each day judged against the ground truth the driver kept (see
# tools/README.md, "tq-chaos").
#
#   scripts/chaos.sh [--days N] [--seed S] [other tq-chaos flags]   # default 20 days, a random seed
#   scripts/chaos.sh --bench [--days N] [--seed S]                  # default 1000 days, all of them played
#
# Builds what it runs in build/default first (quietly; nothing when it is up to date).
set -euo pipefail
cd "$(dirname "$0")/.."

bench=0
args=()
days_given=0
for a in "$@"; do
  case "$a" in
    --bench) bench=1 ;;
    --days) days_given=1; args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f build/default/build.ninja ]]; then
  cmake --preset default "${launcher[@]}" >/dev/null
fi
log=$(mktemp)
if ! cmake --build --preset default --target tq-chaos tq-sim tq-devserver >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"

if ((bench)); then
  ((days_given)) || args+=(--days 1000)
  exec build/default/tools/tq-chaos --bench "${args[@]}"
fi
exec build/default/tools/tq-chaos "${args[@]}"
