#!/usr/bin/env bash
# Runs PROGRAM inside a fresh KDE Plasma 5.27 session under Xvfb: kded5 (with the
# StatusNotifierWatcher module), kwin_x11 and plasmashell, whose default layout has one
# panel at the bottom with the system tray at its right; on a private session bus that
# starts only Plasma's own services (org.kde.*: the session's, as on a Plasma desktop; no
# other desktop's), optionally with an unlocked keyring. Only the program writes to this
# script's output.
#
# Inside, the program finds DISPLAY, TQ_PLASMA_DIR (the session's folder, writable) and the
# Plasma environment (XDG_CURRENT_DESKTOP=KDE).
#
# Usage: with_plasma.sh [--keyring] PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/bus_conf.sh"

keyring=0
if [ "${1:-}" = --keyring ]; then keyring=1; shift; fi
[ $# -ge 1 ] || { echo "usage: with_plasma.sh [--keyring] PROGRAM [ARGS...]" >&2; exit 2; }
for tool in Xvfb kded5 kwin_x11 plasmashell dbus-run-session gdbus xwininfo import; do
  command -v "$tool" >/dev/null || { echo "with_plasma: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/tq-plasma.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  if [ "${TQ_PLASMA_KEEP:-0}" = 1 ]; then echo "with_plasma: kept $dir" >&2; else rm -rf "$dir"; fi
}
trap cleanup EXIT
mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/run"
chmod 0700 "$dir/run"
write_bus_conf "$dir/bus.conf" "$dir/run" "$dir/services"

# Plasma's own services, and nothing else of the system's.
mkdir -p "$dir/services"
for f in /usr/share/dbus-1/services/org.kde.*.service; do ln -s "$f" "$dir/services/"; done
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 30 display <"$dir/display"; then
  echo "with_plasma: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1
fi

export DISPLAY=":$display"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
export TQ_PLASMA_DIR="$dir" TQ_PLASMA_KEYRING="$keyring"
export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QUICK_BACKEND=software
export XDG_SESSION_TYPE=x11 GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory WEBKIT_DISABLE_COMPOSITING_MODE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

inner=$(cat <<'EOS'
set -u
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
kded5 >"$TQ_PLASMA_DIR/kded.log" 2>&1 3>&- 4>&- &
pids=$!
# Without a window manager nothing takes the keyboard focus.
kwin_x11 >"$TQ_PLASMA_DIR/kwin.log" 2>&1 3>&- 4>&- &
pids="$pids $!"
for _ in $(seq 1 100); do has_owner org.kde.kded5 && break; sleep 0.1; done
gdbus call --session --timeout 5 --dest org.kde.kded5 --object-path /kded --method org.kde.kded5.loadModule \
  statusnotifierwatcher >/dev/null
plasmashell >"$TQ_PLASMA_DIR/plasma.log" 2>&1 3>&- 4>&- &
pids="$pids $!"
# Up once the tray hosts items.
for _ in $(seq 1 300); do
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
    2>/dev/null | grep -q true && break
  sleep 0.1
done
if [ "$TQ_PLASMA_KEYRING" = 1 ]; then
  printf pass | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 3>&- 4>&-
  for _ in $(seq 1 100); do has_owner org.freedesktop.secrets && break; sleep 0.05; done
fi
status=0
"$@" >&3 2>&4 || status=$?
kill $pids 2>/dev/null
wait $pids 2>/dev/null
exit "$status"
EOS
)

# Only the program writes to this script's output: what Plasma's services leave running
# for a while after the session must not hold the caller's pipe open.
status=0
dbus-run-session --config-file="$dir/bus.conf" -- bash -c "$inner" with_plasma "$@" 3>&1 4>&2 >"$dir/session.log" 2>&1 ||
  status=$?
exit "$status"
