#!/bin/sh
# Runs a command on a private D-Bus session bus, optionally with a gnome-keyring daemon
# whose login keyring is fresh and unlocked:
#   with_keyring.sh unlocked|locked|none COMMAND [ARGS...]
# "locked" starts it unlocked as well; the tests lock it themselves. The bus activates no
# services, so "none" really has no Secret Service. Works as root without a desktop.
set -eu
. "$(dirname "$0")/bus_conf.sh"
mode=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tq-keyring.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/home" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
write_bus_conf "$work/bus.conf" "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export TQ_KEYRING="$mode"
unset GNOME_KEYRING_CONTROL

inner='
set -eu
if [ "$TQ_KEYRING" != none ]; then
  printf pass | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  # The daemon owns its bus name once it answers.
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "with_keyring: no keyring daemon" >&2; exit 1; }
    sleep 0.05
  done
fi
exec "$@"
'
status=0
dbus-run-session --config-file="$work/bus.conf" -- sh -c "$inner" sh "$@" || status=$?
exit $status
