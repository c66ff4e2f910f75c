# Helpers of bench/run: ports, waiting, figures from wrk and pgbench, memory.
# Sourced, not run.

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_http URL [STATUS]: up to 10 s for that status (default 200).
wait_http() {
  local want=${2:-200}
  for _ in $(seq 100); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "$1" || true) == "$want" ]] && return 0
    sleep 0.1
  done
  echo "bench: nothing answers $want at $1" >&2
  return 1
}

# The 1-minute load average now: next to every figure, since the machine is shared.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# rss_kib PID: resident memory of a process in KiB (0 once it is gone).
rss_kib() { awk '/^VmRSS:/ {print $2; found = 1} END {if (!found) print 0}' "/proc/$1/status" 2>/dev/null || echo 0; }

mib() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# ratio A B: A / B with two decimals, "-" when B is not a positive number.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

# verdict RATIO MIN: "met" or "MISSED".
verdict() { awk -v r="$1" -v m="$2" 'BEGIN { print (r != "-" && r + 0 >= m) ? "met" : "MISSED" }'; }

# cpu_ticks PID...: user + system time the processes have used, in clock ticks.
cpu_ticks() {
  local pid total=0
  for pid in "$@"; do
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

# busy_ticks: clock ticks the processors have spent on anything but idling
# (and waiting for I/O), summed over all of them.
busy_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9 }' /proc/stat; }

# children_ticks: the processor time of a shell's children in clock ticks,
# from the last line of text that ends with what the builtin times printed
# ("0m1.234s 0m0.567s": user and system).
children_ticks() {
  tail -1 | awk -v hz="$(getconf CLK_TCK)" '
    function secs(t) { split(t, p, "m"); return p[1] * 60 + p[2] }
    { print int((secs($1) + secs($2)) * hz) }'
}

# others_note NAME BUSY OURS: notes the share of the processors that processes
# other than the benchmark's took during a counted run of $duration seconds,
# when it is 10 % or more. Another session's processes (a build, say) are
# scheduled as a group of their own, given their share of the processors
# whatever their nice value: a run they overlap is slower, and a pair whose
# two sides they overlapped unequally gives a ratio that says nothing.
others_note() {
  local pct
  pct=$(awk -v b="$2" -v o="$3" -v d="$duration" -v n="$(nproc)" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { p = 100 * (b - o) / (d * n * hz); printf "%d", (p > 0) ? p : 0 }')
  (( pct < 10 )) || echo "$1: other processes took $pct % of the processors during the counted run" >>"$work/notes"
}

# wrk_run NAME [wrk options...] URL: a 2-second warm-up, a pause of $settle
# seconds (default 1) for the server to finish what the warm-up left queued,
# then a measured run of $duration seconds. Prints "requests/s p50 p99 load
# cpu", cpu being the CPU time in microseconds that the processes $watch_pids
# spent per request ("-" without them): on a shared machine it tells the cost
# of a request apart from the share of the processors the run was given.
# Problems that wrk reports (errors, non-2xx/3xx answers) go to $work/notes.
wrk_run() {
  local name=$1 out rps p50 p99 load before after requests cpu=-
  shift
  wrk -d2s "$@" >/dev/null 2>&1 || true
  sleep "${settle:-1}"
  local busy_before busy_after ours_before ours_after wrk_ticks
  # The benchmark's own processes: those measured, any others it runs meanwhile
  # ($own_pids), and its PostgreSQL.
  local postmaster
  postmaster=$(head -1 "$work/pg/data/postmaster.pid" 2>/dev/null || true)
  local -a ours=(${watch_pids:-} ${own_pids:-} $postmaster $([[ -n $postmaster ]] && pgrep -P "$postmaster" || true))
  busy_before=$(busy_ticks)
  ours_before=$(cpu_ticks "${ours[@]}")
  before=$(cpu_ticks ${watch_pids:-})
  # wrk's own processor time, from the shell's report on its children.
  out=$({ wrk -d"${duration}s" --latency "$@" 2>&1; times; }) || true
  after=$(cpu_ticks ${watch_pids:-})
  ours_after=$(cpu_ticks "${ours[@]}")
  busy_after=$(busy_ticks)
  load=$(load_now)
  wrk_ticks=$(children_ticks <<<"$out")
  others_note "$name" $((busy_after - busy_before)) $((ours_after - ours_before + wrk_ticks))
  printf '%s\n' "$out" >"$work/wrk-$name.txt"
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  requests=$(awk '/ requests in / {print $1}' <<<"$out")
  if [[ -n ${watch_pids:-} && ${requests:-0} -gt 0 ]]; then
    cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" 'BEGIN { printf "%.1f", t * 1e6 / hz / n }')
  fi
  while read -r line; do
    [[ -n $line ]] && echo "$name: wrk: $line" >>"$work/notes"
  done < <(grep -E 'Non-2xx|Socket errors' <<<"$out" || true)
  echo "${rps:-0} ${p50:--} ${p99:--} $load $cpu"
}

# pgbench_run SCRIPT ID SID: the account reads at the HTTP client count (SID:
# the hexadecimal hash of the account's session id). Prints
# "transactions/s p50 p99 load -"; latencies come from a 10 % sample of the
# transactions (a full log would slow the run it measures).
pgbench_run() {
  local script=$1 id=$2 sid=$3 out tps load prefix=$work/pgbench-log
  local -a common=(-n -M prepared -c64 -j2 -D "id=$id" -D "sid=$sid" -f "$script" -h 127.0.0.1 -p "$pg_port" -U postgres)
  pgbench "${common[@]}" -T 2 bench >/dev/null 2>&1 || true
  rm -f "$prefix".*
  out=$(pgbench "${common[@]}" -T "$duration" -l --sampling-rate=0.1 --log-prefix="$prefix" bench 2>&1) || true
  load=$(load_now)
  printf '%s\n' "$out" >"$work/pgbench.txt"
  tps=$(awk '/^tps = / {print $3}' <<<"$out")
  grep -q '^number of failed transactions: 0 ' <<<"$out" \
    || echo "pgbench: $(grep -E 'failed|error' <<<"$out" | head -3 | tr '\n' ' ')" >>"$work/notes"
  # Field 3 of each log line is the transaction's latency in microseconds.
  read -r p50 p99 < <(cat "$prefix".* 2>/dev/null | awk '{print $3}' | sort -n | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "- -"; exit }
      i50 = int(NR * 0.50); if (i50 < 1) i50 = 1
      i99 = int(NR * 0.99); if (i99 < 1) i99 = 1
      printf "%.2fms %.2fms\n", v[i50] / 1000, v[i99] / 1000
    }')
  echo "${tps:-0} ${p50:--} ${p99:--} $load -"
}

# statements_per_page URL: the database's committed transactions (each
# statement outside a transaction is one) per answer, over 3 s of wrk -c64
# with the bench cookie; "-" when it cannot tell. A busy backend sends its
# counts to pg_stat_database at most once a second, an idle one within 10 s:
# the counts are read after 11 s of quiet on each side.
statements_per_page() {
  local url=$1 before after requests
  local q="SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()"
  sleep 11
  before=$("$pg_bin/psql" -X -tA "$dsn" -c "$q")
  requests=$(wrk -t2 -c64 -d3s -H "Cookie: $cookie" "$url" 2>/dev/null | awk '/requests in/ {print $1}')
  sleep 11
  after=$("$pg_bin/psql" -X -tA "$dsn" -c "$q")
  awk -v b="$before" -v a="$after" -v n="${requests:-0}" 'BEGIN { if (n > 0 && a > b) printf "%.2f", (a - b - 1) / n; else print "-" }'
}

# best LINE LINE: of two "rate ..." lines, the one with the higher rate. On a
# shared machine the least disturbed of several runs is the closest to what
# the program can do.
best() {
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); print (y[1] + 0 > x[1] + 0) ? b : a }'
}

# key=value from a line of "k=v k=v ..." output.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
