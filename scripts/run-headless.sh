#!/usr/bin/env bash
# Runs inside run.sh's virtual display and session bus: starts the agent, saves
# screenshots of its main window and of its popover into DIR, and waits for the agent.
# Usage: run-headless.sh AGENT DIR
set -uo pipefail
agent_bin=$1
out=$2

"$agent_bin" &
agent=$!
trap 'kill "$agent" 2>/dev/null || true' EXIT INT TERM

# The id of the visible "Tessaro Dorvik" window of the given width, once there is one.
wait_window() {
  for _ in $(seq 1 150); do
    for id in $(xdotool search --onlyvisible --name '^Tessaro Dorvik$' 2>/dev/null); do
      if [ "$(xwininfo -id "$id" | awk '/Width:/ {print $2}')" = "$1" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.2
  done
  return 1
}

# Two identical captures in a row: the page has painted.
shoot() {
  local id=$1 file=$2 previous=""
  for _ in $(seq 1 25); do
    import -window "$id" "$file.tmp.png" 2>/dev/null || return 1
    current=$(md5sum <"$file.tmp.png")
    [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.4
  done
  mv "$file.tmp.png" "$file"
}

if id=$(wait_window 460) && shoot "$id" "$out/main-window.png"; then
  echo "run: screenshot of the main window: $out/main-window.png"
else
  echo "run: the main window did not appear (see the agent log)"
fi

# A click on the status item, as a tray host sends it, opens the popover.
item="org.kde.StatusNotifierItem-$agent-1"
for _ in $(seq 1 50); do
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate 1200 30 >/dev/null 2>&1 && break
  sleep 0.2
done
if id=$(wait_window 320) && shoot "$id" "$out/popover.png"; then
  echo "run: screenshot of the popover: $out/popover.png"
else
  echo "run: the popover did not appear (see the agent log)"
fi

echo "run: the agent keeps running on display $DISPLAY; Ctrl-C stops it"
wait "$agent"
