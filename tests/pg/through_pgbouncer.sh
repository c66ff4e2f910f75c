#!/usr/bin/env bash
# The pool's own suite once more, through PgBouncer in transaction mode with
# every statement unnamed (TEST_PG_STATEMENTS=unnamed), as the site runs
# behind a pooler: each transaction may get another server connection.
#
# Left out are the tests about one server session of the pool's own, which a
# pooler does not give its clients: its backend and what it prepared, the
# server's count of sessions, a session-level lock held across statements,
# settings sent in the
# connection's options (PgBouncer 1.18 drops them), a backend terminated or a
# client gone mid-statement (the pooler's server connection, not the pool's,
# sees it), statements under way together on one session (the site sends
# one at a time behind a pooler), and the private servers of the restart and
# stall tests.
#
# env: PG_TESTS (the pg_tests binary), SITE_SOURCE_DIR (repository root),
#      TEST_PG_ADMIN_DSN (else a private PostgreSQL is started).
set -euo pipefail

source_dir=${SITE_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
pg_tests=${PG_TESTS:?PG_TESTS names the pg_tests binary}
command -v pgbouncer >/dev/null || { echo "through_pgbouncer: pgbouncer is not installed (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d /tmp/site-pgbouncer.XXXXXX)
chmod 711 "$work"
bouncer_pid= private_pg=
cleanup() {
  local status=$?
  [[ -n $bouncer_pid ]] && { kill "$bouncer_pid" 2>/dev/null; wait "$bouncer_pid" 2>/dev/null || true; }
  [[ -n $private_pg ]] && { bash "$source_dir/scripts/pg-stop" "$private_pg" >/dev/null 2>&1 || true; }
  ((status == 0)) || { echo "through_pgbouncer: PgBouncer's log:" >&2; tail -20 "$work/pgbouncer.log" >&2 2>/dev/null || true; }
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

admin_dsn=${TEST_PG_ADMIN_DSN:-}
if [[ -z $admin_dsn ]]; then
  private_pg=$work/pg
  dsn=$(bash "$source_dir/scripts/pg-start" "$private_pg" "$(free_port)" 2>"$work/pg-start.log")
  admin_dsn=${dsn/\/site\?//postgres?}
fi
IFS='|' read -r host port user < <(psql -X -tA -d "$admin_dsn" \
  -c "SELECT coalesce(host(inet_server_addr()), '127.0.0.1'), inet_server_port(), current_user")
[[ -n $port && -n $user ]] || { echo "through_pgbouncer: cannot reach $admin_dsn" >&2; exit 1; }

# PgBouncer refuses to run as root: as root it runs as the server's own user.
run_as=()
if [[ $EUID -eq 0 ]]; then
  run_as=(-u postgres)
  chown postgres: "$work"
fi
bouncer_port=$(free_port)
printf '"%s" ""\n' "$user" >"$work/userlist.txt"
cat >"$work/pgbouncer.ini" <<INI
[databases]
* = host=$host port=$port
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir =
auth_type = trust
auth_file = $work/userlist.txt
pool_mode = transaction
; Fewer server connections than the suite's pools open: clients share them.
default_pool_size = 3
max_client_conn = 200
ignore_startup_parameters = options, extra_float_digits
admin_users = $user
logfile = $work/pgbouncer.log
pidfile = $work/pgbouncer.pid
INI
pgbouncer "${run_as[@]}" "$work/pgbouncer.ini" >"$work/pgbouncer.out" 2>&1 &
bouncer_pid=$!
for _ in $(seq 100); do
  psql -X -q -tA -d "postgres://$user@127.0.0.1:$bouncer_port/postgres?sslmode=disable" -c 'SELECT 1' >/dev/null 2>&1 && break
  kill -0 "$bouncer_pid" 2>/dev/null || { cat "$work/pgbouncer.out" >&2; exit 1; }
  sleep 0.1
done

left_out=(
  AsyncPoolTest.StatementsArePreparedOncePerConnection      # one backend, its prepared statements
  AsyncPoolTest.TimestampsReadInAnySessionTimeZone          # TimeZone and DateStyle in the options
  AsyncPoolTest.CodesComeFromTheSqlState                    # a statement_timeout in the options
  AsyncPoolTest.AStatementWaitingOnTheServerHoldsNoThread   # a session-level advisory lock
  AsyncPoolTest.CoroutinesBeyondTheLimitWaitThenGiveUp      # a session-level advisory lock
  AsyncPoolTest.ATerminatedConnectionCostsNoFailedStatement         # the pooler's server connection
  AsyncPoolTest.ACoroutineDestroyedMidStatementClosesItsConnection  # the pooler's server connection
  AsyncPoolTest.ManyCoroutinesShareAFewConnectionsOnOneThread      # counts the server's sessions
  AsyncPoolsTest.EachContextKeepsItsOwnPoolAndItsConnections       # counts the server's sessions
  'AsyncPoolTest.Pipelined*'                                       # answers in order on one session
  AsyncPoolTest.AskerLeavingBesideAnotherStatementHasItsAnswerDropped  # answers in order on one session
  'AsyncPoolRestart.*'
  'AsyncPoolStall.*'
)
filter="AsyncPool*-$(IFS=:; echo "${left_out[*]}")"
status=0
TEST_PG_ADMIN_DSN="postgres://$user@127.0.0.1:$bouncer_port/postgres?sslmode=disable" TEST_PG_STATEMENTS=unnamed \
  "$pg_tests" --gtest_filter="$filter" 2>&1 | tee "$work/pg_tests.out" || status=$?
cat "$work/pg_tests.out"
# A filter that matched nothing would pass too.
ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$work/pg_tests.out")
((${ran:-0} > 0)) || { echo "through_pgbouncer: no test ran" >&2; exit 1; }
# The suite's databases were reached through the pooler, in transactions it pooled.
pooled=$(psql -X -tA -d "postgres://$user@127.0.0.1:$bouncer_port/pgbouncer?sslmode=disable" -c 'SHOW STATS' |
  awk -F'|' '$1 ~ /^t_/ { n += $2 } END { print n + 0 }')
echo "through_pgbouncer: $pooled transactions pooled for the suite's databases"
((pooled > 0)) || { echo "through_pgbouncer: PgBouncer pooled none of the suite's transactions" >&2; exit 1; }
exit "$status"
