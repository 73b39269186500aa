# shellcheck shell=bash
# What scripts/headless-mutter and scripts/headless-kwin share: a private session (its own bus,
# PipeWire and WirePlumber) run as `nobody` when started as root, in a runtime folder of its own
# (mode 0700) whose sockets root's clients can still reach. The caller sets `name` (for messages)
# before sourcing this; `start_session PREFIX` sets `dir`, `log` and `user` and leaves the bus,
# PipeWire and WirePlumber running, their pids in `pids`.

pids=()

# Runs one program of the session in the background, in a process group of its own so that stopping
# it never reaches the caller's; its pid is appended to `pids`. Variables in `extra_env` (NAME=VALUE
# words) are added to the program's environment; `as_user` is what switches to the session's user.
extra_env=()
as_user=()
launch() {
  local log=$1
  shift
  setsid "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" XDG_CONFIG_HOME="$dir/config" \
    XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_CACHE_HOME="$dir/cache" \
    "${extra_env[@]}" "$@" </dev/null >>"$log" 2>&1 &
  pids+=("$!")
}

stop_all() {
  local pid i children
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -0 "$pid" 2>/dev/null || continue
    # The program runuser runs for us: runuser ends as soon as it does, whereas a runuser that is
    # signalled itself waits seconds before it kills its child.
    children=
    [[ $(ps -o comm= -p "$pid" || true) == runuser ]] && children=$(ps -o pid= --ppid "$pid" || true)
    # shellcheck disable=SC2086
    [[ -n "$children" ]] && kill $children 2>/dev/null || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 -- "-$pid" 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
  done
}

wait_for() {
  local what=$1 test=$2
  for _ in $(seq 1 150); do
    for pid in "${pids[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "$name: a process exited while waiting for $what; see $log" >&2
        return 1
      fi
    done
    if eval "$test"; then
      return 0
    fi
    sleep 0.1
  done
  echo "$name: no $what within 15 s; see $log" >&2
  return 1
}

bus_has() {
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" busctl --user status "$1" >/dev/null 2>&1
}

# Checks that the programs are installed.
require() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || { echo "$name: $program is not installed" >&2; return 1; }
  done
}

start_session() {
  require dbus-daemon pipewire wireplumber busctl || return 1
  dir=$(mktemp -d "/tmp/$1.XXXXXX")
  log="$dir/session.log"
  mkdir -p "$dir/config" "$dir/data" "$dir/state" "$dir/cache"
  user=$(id -un)
  if [[ $(id -u) -eq 0 ]]; then
    user=nobody
    chown -R nobody "$dir"
  fi
  as_user=(runuser -u "$user" --)
  chmod 700 "$dir"
  # A bus of nobody's that root's clients (the tests) may use too: dbus-daemon lets in only its own user
  # unless the policy names others.
  cat >"$dir/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
  launch "$log" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile
  wait_for "session bus" '[[ -S "$dir/bus" ]]' || { stop_all; return 1; }
  launch "$log" pipewire
  wait_for "PipeWire socket" '[[ -S "$dir/pipewire-0" ]]' || { stop_all; return 1; }
  launch "$log" wireplumber
}

joined_pids() { (IFS=,; echo "${pids[*]}"); }

field() { local v=${1#*"$2"=}; echo "${v%% *}"; }

# `run_in_session LINE COMMAND...`, LINE being what `start` printed: runs the command with the
# session's variables (and any NAME=VALUE words before it) and stops all the session's processes when it ends, however it ends. The
# session's folder (and logs) is kept only when the command failed.
run_in_session() {
  local line=$1
  shift
  IFS=, read -r -a pids <<<"$(field "$line" PIDS)"
  runtime=$(field "$line" XDG_RUNTIME_DIR)
  child=
  status=1
  trap 'stop_all; if [[ $status -eq 0 ]]; then rm -rf "$runtime"; else echo "$name: logs in $runtime" >&2; fi' EXIT
  trap '[[ -n "$child" ]] && kill -TERM "$child" 2>/dev/null; exit 143' TERM
  trap '[[ -n "$child" ]] && kill -INT "$child" 2>/dev/null; exit 130' INT
  env -u DISPLAY -u SWAYSOCK XDG_RUNTIME_DIR="$runtime" \
    DBUS_SESSION_BUS_ADDRESS="$(field "$line" DBUS_SESSION_BUS_ADDRESS)" \
    WAYLAND_DISPLAY="$(field "$line" WAYLAND_DISPLAY)" "$@" &
  child=$!
  status=0
  wait "$child" || status=$?
  exit "$status"
}
