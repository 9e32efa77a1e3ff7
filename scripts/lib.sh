# shellcheck shell=bash
# What the scripts of scripts/ share. Each sources it from the project's root:
#
#   cd "$(dirname "$0")/.."
#   . scripts/lib.sh
#
# It only defines functions and the variables server_pid and port; it sets no
# shell options and runs nothing.

# Ends the script with "NAME FAILED: MESSAGE" on stderr, NAME being the script's.
fail() {
  echo "${0##*/} FAILED: $*" >&2
  exit 1
}

# Runs the command text given when the script ends, also after Ctrl-C or a
# TERM (which end it with 130 and 143).
on_exit() {
  # shellcheck disable=SC2064  # the command text is the caller's, taken as given
  trap "$1" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Writes the lines given, each followed by CR LF, as the dealer's system and
# the server write their files.
crlf() { printf '%s\r\n' "$@"; }

# The value of the first line of KEY in a settings file, without its CR.
setting_of() { sed -n "s/^$2=//p" "$1" | head -n 1 | tr -d '\r'; }

# Sets each KEY=VALUE given in the settings file FILE.
set_settings() {
  local file=$1 key_value
  shift
  for key_value in "$@"; do
    scripts/set-setting "$file" "${key_value%%=*}" "${key_value#*=}"
  done
}

server_pid=""
port=""

# Waits for the first line of a server started in the background, whose pid
# is in server_pid and whose output goes to OUTPUT.out and OUTPUT.err: sets
# port from it, or fails naming the server NAME when it has not said where it
# listens within 10 s.
await_port() {
  local name=$1 output=$2
  port=""
  for _ in $(seq 500); do
    # The server may not have created its output file yet.
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$output.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.02
  done
  [ -n "$port" ] || { cat "$output.err" >&2; fail "$name did not start"; }
}

# Starts the TolvaTestServer BINARY on a free loopback port with the data
# directory DATA and the further arguments given; its output goes to DATA.out
# and DATA.err. Sets server_pid and port.
start_test_server() {
  local binary=$1 data=$2
  shift 2
  "$binary" --port 0 --data "$data" "$@" >"$data.out" 2>"$data.err" &
  server_pid=$!
  await_port TolvaTestServer "$data"
}

# Stops the server of server_pid, if it still runs: TERM,
# then KILL after 5 s. Returns the server's exit status.
stop_server() {
  [ -n "$server_pid" ] || return 0
  local pid=$server_pid status=0
  server_pid=""
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  return "$status"
}

# The number of entries of the directory DIR that ls lists (those whose names
# do not start with a dot).
count_entries() { find "$1" -mindepth 1 -maxdepth 1 ! -name '.*' -printf '.' | wc -c; }

# Whether the last line of the run log LOG is the no-error summary.
log_ends_without_errors() { [[ $(tail -n 1 "$1" | tr -d '\r') == "No errors."* ]]; }

# Prints the archive entry of the order file ORDER in ARCHIVE_DIR (the order's
# name with the time of its upload); fails unless there is exactly one and it
# holds the bytes of SENT.
archived_order() {
  local archive=$1 order=$2 sent=$3
  local entries=("$archive/${order%.txt}"_[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]_[0-9][0-9]-[0-9][0-9]-[0-9][0-9].txt)
  { [ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ]; } || fail "$order is not archived once"
  cmp -s "${entries[0]}" "$sent" || fail "the archived $order differs from the order sent"
  echo "${entries[0]}"
}

# Prints the order confirmation of the order file ORDER in DOWNLOAD_DIR, the
# one whose line names its dealer order number; fails unless there is exactly one.
order_confirmation() {
  local download=$1 order=$2 found
  found=$(grep -l -x -F "DEALER ORDER NUMBER ${order%%_*}"$'\r' "$download"/[0-9]*.txt 2>/dev/null || true)
  { [ -n "$found" ] && [ "$(wc -l <<<"$found")" -eq 1 ]; } || fail "no order confirmation for $order in download/"
  echo "$found"
}
