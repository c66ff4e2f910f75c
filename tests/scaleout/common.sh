# What the scale-out scripts share: counting checks, free ports, waiting for
# a process to answer, and the fake Stripe. Sourced; the script defines
# fail MESSAGE (ends it) and sets work (its scratch directory), build_dir and
# pids (the processes its cleanup stops) before using these.

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok - $*"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $*"; }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Polls URL until it answers, or gives up after 15 s or when PID has ended.
wait_http() {
  local url=$1 pid=$2 log=$3
  for _ in $(seq 150); do
    curl -s -o /dev/null "$url" && return 0
    kill -0 "$pid" 2>/dev/null || { tail -20 "$log" >&2; fail "process $pid ended before $url answered"; }
    sleep 0.1
  done
  tail -20 "$log" >&2
  fail "$url did not answer"
}

# start_fakestripe KEY: the fake Stripe on a free port, its log in
# $work/fakestripe.log; sets stripe_addr (host:port). The log exists before
# the process does: the background job opens it in its own time.
start_fakestripe() {
  : >"$work/fakestripe.log"
  "$build_dir/fakestripe" --addr 127.0.0.1:0 --key "$1" >>"$work/fakestripe.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    stripe_addr=$(sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$work/fakestripe.log")
    [[ -n $stripe_addr ]] && return 0
    sleep 0.1
  done
  fail "fakestripe did not start: $(cat "$work/fakestripe.log")"
}
