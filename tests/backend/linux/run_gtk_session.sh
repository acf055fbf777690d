#!/usr/bin/env bash
# Runs a desktop session test: a fresh Xvfb on a free display and a private session bus
# (dbus-run-session) around the test program, with WebKit drawing without compositing.
# The bus starts no services: the system's service files (a desktop's notification
# service, say) would answer where the test provides its own or none.
# Usage: run_gtk_session.sh PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/../../support/bus_conf.sh"

for tool in Xvfb dbus-run-session xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "run_gtk_session: $tool is missing (scripts/setup.sh)"; exit 1; }
done

fifo_dir=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 display <"$fifo_dir/display"; then
  echo "run_gtk_session: Xvfb did not start"; cat "$fifo_dir/xvfb.log"; exit 1
fi

export DISPLAY=":$display"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11
# No accessibility bus and no dconf: nothing of the kind runs in this session.
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
write_bus_conf "$fifo_dir/bus.conf" "$fifo_dir"
status=0
dbus-run-session --config-file="$fifo_dir/bus.conf" -- "$@" || status=$?
exit "$status"
