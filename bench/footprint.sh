#!/usr/bin/env bash
# The agent's all-day footprint, measured as a member would live with it: a real
# xfce4-panel under Xvfb on a private session bus with an unlocked keyring, the development
# server, and the agent signed in with a timer running and seconds shown.
#
#   bench/footprint.sh [--no-build] [SECONDS]   (CPU is averaged over SECONDS, default 60)
#
# Prints the memory (RSS and PSS) of every process of the agent with no window open, its
# CPU share and wake-ups over SECONDS, the time from launch to the status item's
# registration, and the time from a click to the popover on the screen, from cold and
# while the window process is warm; then the memory again once the window process has
# gone. Builds what it runs (the agent, the development server, the probe) in
# build/default first. The agent is the session tests' build, which takes the server's
# address from the environment; otherwise it is the agent as installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside" ]; then
  build_first=1
  if [ "${1:-}" = "--no-build" ]; then build_first=; shift; fi
  seconds=${1:-60}
  build=build/default
  if [ -n "$build_first" ]; then
    [ -f "$build/CMakeCache.txt" ] || cmake --preset default >/dev/null
    cmake --build "$build" --target tq_agent_under_test tessaro-dorvik-windows tq-devserver tq-footprint-probe >/dev/null
  fi
  exec tests/backend/linux/run_gtk_session.sh tests/support/with_keyring.sh unlocked \
    "$PWD/bench/footprint.sh" --inside "$seconds" "$PWD/$build"
fi

seconds=$2
build=$3
agent="$build/tests/tq_agent_under_test"
probe="$build/bench/tq-footprint-probe"
work=$HOME
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The development server on a free port.
"$build/tools/tq-devserver" --port 0 --quiet >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$work/server.out" && break; sleep 0.05; done
base=$(sed -n 's/^tq-devserver listening on \([^ ]*\).*/\1/p' "$work/server.out" | head -1)
[ -n "$base" ] || { echo "footprint: the development server did not start"; cat "$work/server.out"; exit 1; }

# Signed in: the member's refresh token in the keyring, the policy accepted.
login=$(curl -sf -H 'Content-Type: application/json' \
  -d '{"email":"member@dorvik.test","password":"demo-member"}' "$base/v1/auth/login")
access=$(jq -r .access_token <<<"$login")
version=$(curl -sf -H "Authorization: Bearer $access" "$base/v1/me" | jq -r .policy_version)
curl -sf -o /dev/null -H "Authorization: Bearer $access" -H 'Idempotency-Key: bench-policy' \
  -H 'Content-Type: application/json' -d "{\"policy_version\":\"$version\"}" "$base/v1/policy/accept"
printf %s "$(jq -r .refresh_token <<<"$login")" |
  secret-tool store --label="Tessaro Dorvik" service com.tessaro.dorvik account refresh_token
mkdir -p "$XDG_DATA_HOME/com.tessaro.dorvik"
echo '{"autostart":false,"autostart_initialized":true,"menu_bar_seconds":true,"menu_bar_seconds_v2":true,"show_zero_when_stopped":false}' \
  >"$XDG_DATA_HOME/com.tessaro.dorvik/settings.json"

# xfce4-panel across the top with only its tray; its settings daemon started by hand.
panel_xml="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$panel_xml"
cat >"$panel_xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/><value type="int" value="2"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
XML
has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" \
    2>/dev/null | grep -q "boolean true"
}
/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do has_owner org.xfce.Xfconf && break; sleep 0.05; done
xfce4-panel --disable-wm-check >"$work/panel.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do has_owner org.kde.StatusNotifierWatcher && break; sleep 0.05; done
has_owner org.kde.StatusNotifierWatcher || { echo "footprint: the panel hosts no tray"; exit 1; }
sleep 1  # the panel finishes drawing before the agent comes

# The agent and every process it started (the window process, WebKit's helpers).
family() {
  local queue=("$1") out=()
  while [ ${#queue[@]} -gt 0 ]; do
    local p=${queue[0]}
    queue=("${queue[@]:1}")
    [ -d "/proc/$p" ] || continue
    out+=("$p")
    for c in $(pgrep -P "$p" || true); do queue+=("$c"); done
  done
  echo "${out[@]}"
}
memory() {
  local total_rss=0 total_pss=0
  printf '  %-8s %-18s %8s %8s %8s\n' pid process rss_kb pss_kb threads
  for p in $(family "$agent_pid"); do
    local rss pss threads name
    # A process may end while it is looked at (WebKit's helpers come and go).
    rss=$(awk '/^Rss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$p/status" 2>/dev/null) || continue
    name=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    printf '  %-8s %-18s %8s %8s %8s\n' "$p" "$name" "${rss:-0}" "${pss:-0}" "${threads:-0}"
    total_rss=$((total_rss + ${rss:-0}))
    total_pss=$((total_pss + ${pss:-0}))
  done
  printf '  total RSS %.1f MB, PSS %.1f MB (goal: RSS at most 35 MB)\n' \
    "$(echo "$total_rss / 1024" | bc -l)" "$(echo "$total_pss / 1024" | bc -l)"
}
# Nanoseconds on a CPU (the scheduler's own count, /proc/.../schedstat: exact, where the
# 10 ms ticks of /proc/.../stat charge a whole tick to whichever thread the tick finds
# running) and voluntary and involuntary context switches of every thread of the family,
# summed.
cpu_ns() {
  local sum=0
  for p in $(family "$agent_pid"); do
    for t in /proc/"$p"/task/*; do
      sum=$((sum + $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0)))
    done
  done
  echo "$sum"
}
switches() {
  local sum=0
  for p in $(family "$agent_pid"); do
    for t in /proc/"$p"/task/*; do
      sum=$((sum + $(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null || echo 0)))
    done
  done
  echo "$sum"
}

echo "footprint: agent $agent against $base, xfce4-panel $(xfce4-panel --version | head -1 | awk '{print $2}')"
export TQ_TEST_API_BASE_URL="$base"
launch=$("$probe" launch "$agent" "$work/agent.out")
agent_pid=$(awk '/^pid/ {print $2}' <<<"$launch")
pids+=("$agent_pid")
registered=$(awk '/^registered_ms/ {print $2}' <<<"$launch")
echo "registration: ${registered} ms after launch (goal: at most 300 ms)"

"$probe" start-timer "Website Redesign" || { echo "footprint: could not start a timer"; exit 1; }
sleep 5  # start-up settles: the first requests, the first totals
echo "timer running, seconds shown, no window open:"
memory
thread_switches() {
  for p in $(family "$agent_pid"); do
    for t in /proc/"$p"/task/*; do
      printf '%s %s %s %s\n' "${t##*/}" "$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null)" \
        "$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" "$(cat "$t/comm" 2>/dev/null)"
    done
  done
}
thread_switches >"$work/threads.0"
t0=$(cpu_ns) s0=$(switches) n0=$(date +%s.%N)
sleep "$seconds"
t1=$(cpu_ns) s1=$(switches) n1=$(date +%s.%N)
thread_switches >"$work/threads.1"
elapsed=$(echo "$n1 - $n0" | bc -l)
printf 'CPU over %.0f s: %.3f %% of one core (goal: at most 0.1 %%), %.1f wake-ups/s\n' "$elapsed" \
  "$(echo "($t1 - $t0) / 1000000000 / $elapsed * 100" | bc -l)" "$(echo "($s1 - $s0) / $elapsed" | bc -l)"

echo "  by thread over the run (context switches, ms on a CPU, name, tid):"
awk 'NR == FNR {before[$1] = $2; cpu[$1] = $3; next}
     {d = $2 - before[$1]; c = ($3 - cpu[$1]) / 1000000; name = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ /, "", name)
      if (d > 0) printf "    %6d %7.1f  %s (%d)\n", d, c, name, $1}' \
  "$work/threads.0" "$work/threads.1" | sort -n -r | head -10

cold=$("$probe" popover)
echo "popover from cold: $(awk '/^mapped_ms/ {print $2}' <<<"$cold") ms to the screen, page drawn at $(awk '/^drawn_ms/ {print $2}' <<<"$cold") ms (goal: at most 400 ms)"
sleep 1
warm=$("$probe" popover)
echo "popover warm: $(awk '/^mapped_ms/ {print $2}' <<<"$warm") ms to the screen, page drawn at $(awk '/^drawn_ms/ {print $2}' <<<"$warm") ms (goal: at most 100 ms)"
echo "right after the popover closed:"
memory
# The window process retires about a minute after its last window closed.
for _ in $(seq 90); do
  [ "$(family "$agent_pid" | wc -w)" -le 1 ] && break
  sleep 1
done
echo "after the window process's idle time:"
memory
