#!/usr/bin/env bash
# Sets up the machine, builds the agent against the development server, and starts both.
# Without a display it starts a virtual one (Xvfb with its own session bus) and saves
# screenshots of the popover and the main window. Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "run: building the agent and the development server (dev preset)"
cmake --preset dev >/dev/null
# Only what runs here: the agent, its window program and the server, not the tests.
cmake --build --preset dev --target tessaro-dorvik tessaro-dorvik-windows tq-devserver

PORT=${TQ_DEV_PORT:-8787}
RUN_DIR=$(mktemp -d /tmp/tessaro-dorvik-run.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

build/dev/tools/tq-devserver --port "$PORT" --quiet &
pids+=($!)

# The agent keeps its files in a home of its own for this run, so a developer's real
# session and keyring are left alone.
export HOME="$RUN_DIR/home" XDG_DATA_HOME="$RUN_DIR/home/.local/share" XDG_STATE_HOME="$RUN_DIR/home/.local/state" \
  XDG_CONFIG_HOME="$RUN_DIR/home/.config"
mkdir -p "$HOME"

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display; starting a virtual one"
  exec 3< <(Xvfb -displayfd 1 -screen 0 1440x900x24 -nolisten tcp 2>/dev/null)
  read -r display_number <&3
  export DISPLAY=":$display_number"
  HEADLESS=1
fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1

echo "run: agent log in $XDG_STATE_HOME/com.tessaro.dorvik/agent.log"
echo "run: sign in as member@dorvik.test / demo-member (or admin@dorvik.test / demo-admin)"
if [ -n "${HEADLESS:-}" ]; then
  dbus-run-session -- scripts/run-headless.sh build/dev/src/tessaro-dorvik "$RUN_DIR" &
  pids+=($!)
  wait "${pids[-1]}"
else
  build/dev/src/tessaro-dorvik
fi
