#!/usr/bin/env bash
# Runs PROGRAM inside a fresh headless GNOME Shell (Wayland, no X server) with the
# AppIndicator extension as the status-notifier host, on a private session bus that starts
# no services (the system's service files stay out), optionally with an unlocked keyring.
#
# Inside, the program finds WAYLAND_DISPLAY, TQ_GNOME_DIR (the session's folder, writable),
# TQ_GNOME_LOG (the shell's output), and org.gnome.Shell.Eval open to it: a test-only
# extension turns the shell's unsafe mode on; there `globalThis.tqKeyboard` is a virtual
# keyboard on the shell's seat (GNOME offers clients none of their own). Settings live in a
# key file of the session's folder (GSETTINGS_BACKEND=keyfile), so no dconf service is
# needed. Runs as root.
#
# Usage: with_gnome.sh [--keyring] PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/bus_conf.sh"

keyring=0
if [ "${1:-}" = --keyring ]; then keyring=1; shift; fi
[ $# -ge 1 ] || { echo "usage: with_gnome.sh [--keyring] PROGRAM [ARGS...]" >&2; exit 2; }
for tool in gnome-shell dbus-run-session dbus-daemon gdbus gsettings; do
  command -v "$tool" >/dev/null || { echo "with_gnome: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
appindicator=ubuntu-appindicators@ubuntu.com
[ -d "/usr/share/gnome-shell/extensions/$appindicator" ] ||
  { echo "with_gnome: the AppIndicator extension is missing (scripts/setup.sh)" >&2; exit 1; }

dir=$(mktemp -d /tmp/tq-gnome.XXXXXX)
system_bus_pid=
cleanup() {
  [ -n "$system_bus_pid" ] && kill "$system_bus_pid" 2>/dev/null
  if [ "${TQ_GNOME_KEEP:-0}" = 1 ]; then echo "with_gnome: kept $dir" >&2; else rm -rf "$dir"; fi
}
trap cleanup EXIT
# The applications folder exists from the start, as on a desktop: the shell watches it
# then, and learns of an entry the program installs there.
mkdir -p "$dir/home" "$dir/config" "$dir/data/applications" "$dir/run"
chmod 0700 "$dir/run"
unsafe="$dir/data/gnome-shell/extensions/tq-test-unsafe@tessaro.dorvik"
mkdir -p "$unsafe"
cat >"$unsafe/metadata.json" <<'EOF'
{"uuid": "tq-test-unsafe@tessaro.dorvik", "name": "Test: open the shell's D-Bus API",
 "description": "Only for the agent's session tests.", "shell-version": ["43"]}
EOF
cat >"$unsafe/extension.js" <<'EOF'
function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() { global.context.unsafe_mode = false; }
EOF
write_bus_conf "$dir/bus.conf" "$dir/run"

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
export TQ_GNOME_DIR="$dir" TQ_GNOME_LOG="$dir/shell.log" TQ_GNOME_KEYRING="$keyring" TQ_GNOME_EXTENSIONS="['$appindicator', 'tq-test-unsafe@tessaro.dorvik']"
export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# The shell looks for logind on the system bus (/run/systemd/seats exists) and stops at
# start without one: an empty bus of its own.
read -r DBUS_SYSTEM_BUS_ADDRESS system_bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SYSTEM_BUS_ADDRESS

inner=$(cat <<'EOS'
set -u
shell_eval() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" 2>/dev/null
}
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "$TQ_GNOME_EXTENSIONS"
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 >"$TQ_GNOME_LOG" 2>&1 &
shell_pid=$!
# Up once the extension hosts items and the shell answers the test, out of the overview it
# starts in (which takes the keyboard), with a virtual keyboard on its seat for the test.
# The keyboard is made before any client starts: a client learns of a keyboard on the
# seat asynchronously, and keys sent before it has are lost.
keyboard='const { Clutter } = imports.gi;
globalThis.tqKeyboard ??= Clutter.get_default_backend().get_default_seat().create_virtual_device(
  Clutter.InputDeviceType.KEYBOARD_DEVICE);
!Main.layoutManager._startingUp && (Main.overview.hide(), !Main.overview.visible)'
ready=0
for _ in $(seq 1 300); do
  if shell_eval "$keyboard" | grep -q "^(true, 'true')" &&
     gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true; then
    ready=1; break
  fi
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "with_gnome: GNOME Shell did not start" >&2; cat "$TQ_GNOME_LOG" >&2; kill "$shell_pid" 2>/dev/null; exit 1
fi
if [ "$TQ_GNOME_KEYRING" = 1 ]; then
  # Started by hand, unlocked: left to bus activation it would ask for a password.
  printf pass | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  for _ in $(seq 1 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.05
  done
fi
export WAYLAND_DISPLAY=wayland-0
status=0
"$@" || status=$?
kill "$shell_pid" 2>/dev/null
wait "$shell_pid" 2>/dev/null
exit "$status"
EOS
)

status=0
dbus-run-session --config-file="$dir/bus.conf" -- bash -c "$inner" with_gnome "$@" || status=$?
exit "$status"
