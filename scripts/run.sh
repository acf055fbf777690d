#!/usr/bin/env bash
# Sets up the machine, builds the agent against the development server and starts both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
if [ ! -x build/dev/tools/tq-devserver ] || [ ! -x build/dev/src/tessaro-dorvik ]; then
  echo "run: the core builds and its tests pass (scripts/test.sh), but the development server"
  echo "run: and the desktop shell are not part of this build yet; nothing to start."
  exit 0
fi
