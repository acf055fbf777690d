#!/usr/bin/env bash
# Runs PROGRAM inside a fresh headless sway session with swaybar as the status-notifier
# host and a private session bus.
#
# sway refuses to run as root, so when started as root this runs the whole session as an
# unprivileged user ($TQ_SWAY_USER, default "tq-sway"), created here on first use. That
# user may not be able to read the build tree (a checkout under a private home), so
# PROGRAM, every --copy FILE and the sanitizers' suppression files are copied into the
# session's folder first and run from there. The program's working directory and HOME are
# a fresh folder that user owns, removed afterwards.
#
# Inside, the program finds: WAYLAND_DISPLAY and XDG_RUNTIME_DIR of the session,
# DBUS_SESSION_BUS_ADDRESS of its own bus, SWAYSOCK for swaymsg, TQ_SWAY_DIR (the
# session's folder, writable), TQ_SWAY_BIN (the folder of the copies: a program finds its
# helpers there by their file names). DISPLAY is unset: there is no X server.
#
# Usage: with_sway.sh [--copy FILE]... [--keyring] [--screenshots DIR] PROGRAM [ARGS...]
#   --copy FILE        another program or data file the program uses
#   --keyring          an unlocked gnome-keyring (Secret Service) on the session's bus
#   --screenshots DIR  pictures the program leaves in $TQ_SWAY_DIR/screenshots are copied
#                      to DIR afterwards
# Environment: TQ_SWAY_USER, TQ_SWAY_RESOLUTION (default 1280x800),
# TQ_SWAY_BACKGROUND (default #3a6ea5), TQ_SWAY_KEEP=1 keeps the folder.
set -euo pipefail
. "$(dirname "$0")/bus_conf.sh"

usage="usage: with_sway.sh [--copy FILE]... [--keyring] [--screenshots DIR] PROGRAM [ARGS...]"
copies=()
keyring=0
screenshots=
while [ $# -gt 0 ]; do
  case "$1" in
    --copy) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; copies+=("$2"); shift 2 ;;
    --keyring) keyring=1; shift ;;
    --screenshots) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; screenshots=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
tools=(sway swaybar swaybg swaymsg dbus-run-session)
[ "$keyring" = 1 ] && tools+=(gnome-keyring-daemon dbus-send)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "with_sway: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

user="${TQ_SWAY_USER:-tq-sway}"
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>/dev/null ||
      id -u "$user" >/dev/null  # another run may have created it meanwhile
  fi
  as_user=(runuser -u "$user" --)
else
  user="$(id -un)"
  as_user=()
fi

dir=$(mktemp -d /tmp/tq-sway.XXXXXX)
chmod 0755 "$dir"
mkdir -p "$dir/home" "$dir/run" "$dir/config/sway" "$dir/bin" "$dir/screenshots"
chmod 0700 "$dir/run"
cleanup() {
  if [ -n "$screenshots" ] && [ -n "$(ls -A "$dir/screenshots" 2>/dev/null)" ]; then
    mkdir -p "$screenshots" && cp "$dir/screenshots/"* "$screenshots/" || true
  fi
  if [ "${TQ_SWAY_KEEP:-0}" = 1 ]; then echo "with_sway: kept $dir" >&2; else rm -rf "$dir"; fi
}
trap cleanup EXIT

# The copies: the program (by its own name when named by a path; a bare name is a command
# on PATH and runs as it is), then the files it uses.
copy_in() {
  [ -f "$1" ] || { echo "with_sway: no such file: $1" >&2; exit 1; }
  [ ! -e "$dir/bin/$(basename "$1")" ] || { echo "with_sway: two files named $(basename "$1")" >&2; exit 1; }
  cp "$1" "$dir/bin/"
  chmod a+rX "$dir/bin/$(basename "$1")"
}
case "$1" in */*) copy_in "$1"; set -- "$dir/bin/$(basename "$1")" "${@:2}" ;; esac
for f in "${copies[@]}"; do copy_in "$f"; done
# Suppression files the sanitizers must read, wherever the checkout is.
for var in LSAN_OPTIONS UBSAN_OPTIONS; do
  if [[ "${!var:-}" =~ (^|:)suppressions=([^:]+) ]]; then
    supp=${BASH_REMATCH[2]}
    copy_in "$supp"
    printf -v "$var" '%s' "${!var/suppressions=$supp/suppressions=$dir/bin/$(basename "$supp")}"
  fi
done
cat >"$dir/config/sway/config" <<EOF
output * resolution ${TQ_SWAY_RESOLUTION:-1280x800} bg ${TQ_SWAY_BACKGROUND:-#3a6ea5} solid_color
default_border none
focus_follows_mouse no
seat * hide_cursor 1000
bar {
  id tq
  position top
  tray_output *
  status_command while :; do echo tq; sleep 3600; done
}
EOF
# The session's bus starts no services: only what the session and the program provide
# answers (the system's service files would bring a desktop's own services in).
write_bus_conf "$dir/bus.conf" "$dir/run"
[ "$(id -u)" -eq 0 ] && chown -R "$user" "$dir"

# The inner part runs as the user: bus, compositor, program; the compositor ends with it.
inner=$(cat <<'EOS'
set -u
# runuser sets HOME from the password database: the session's own home instead.
export HOME="$TQ_SWAY_DIR/home"
cd "$TQ_SWAY_DIR"
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$XDG_CONFIG_HOME/sway/config" >"$TQ_SWAY_DIR/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 1 100); do
  sock=$(ls "$XDG_RUNTIME_DIR"/wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1 || true)
  ipc=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.* 2>/dev/null | head -n1 || true)
  [ -n "$sock" ] && [ -n "$ipc" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "${sock:-}" ] || [ -z "${ipc:-}" ]; then
  echo "with_sway: sway did not start" >&2; cat "$TQ_SWAY_DIR/sway.log" >&2
  kill "$sway_pid" 2>/dev/null; exit 1
fi
export WAYLAND_DISPLAY=$(basename "$sock") SWAYSOCK=$ipc
# Services a program asks the bus to start need the session's display.
dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP HOME XDG_RUNTIME_DIR \
  XDG_CONFIG_HOME 2>/dev/null || true
# swaybar has drawn once the bar is in the tree of outputs' layers: wait for its process.
for _ in $(seq 1 50); do pgrep -u "$(id -u)" -x swaybar >/dev/null && break; sleep 0.1; done
if [ "$TQ_SWAY_KEYRING" = 1 ]; then
  # Started by hand, unlocked: left to bus activation it would ask for a password.
  printf pass | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
fi
status=0
"$@" || status=$?
swaymsg exit >/dev/null 2>&1 || kill "$sway_pid" 2>/dev/null
wait "$sway_pid" 2>/dev/null
exit "$status"
EOS
)

status=0
env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
  XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland TQ_SWAY_DIR="$dir" TQ_SWAY_BIN="$dir/bin" \
  TQ_SWAY_KEYRING="$keyring" LANG=C.UTF-8 \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
  ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  ${GTEST_OUTPUT:+GTEST_OUTPUT="$GTEST_OUTPUT"} \
  "${as_user[@]}" dbus-run-session --config-file="$dir/bus.conf" -- bash -c "$inner" with_sway "$@" || status=$?
exit "$status"
