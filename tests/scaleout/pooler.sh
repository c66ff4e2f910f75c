#!/usr/bin/env bash
# Four server instances on one PostgreSQL that allows only 20 connections,
# through PgBouncer in transaction mode (every statement unnamed:
# DATABASE_PREPARED=off), behind nginx. Each instance may open 16 connections,
# 64 in all, to PgBouncer, which shares 12 server connections among them.
# Under wrk, the signed-in account page and a journey of registrations each
# followed by its login: every answer is 200 or a redirect, and no socket
# fails. PostgreSQL never sees more than PgBouncer's connections.
#
# env: SITE_BUILD_DIR (server, fakestripe), SITE_SOURCE_DIR (repository root).
#      Logs are copied to test-artifacts/scaleout-pooler/ at the root.
set -euo pipefail

source_dir=${SITE_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build_dir=${SITE_BUILD_DIR:-$source_dir/build}
artifacts=$source_dir/test-artifacts/scaleout-pooler
instances=(a b c d)
server_connections=12

work=$(mktemp -d /tmp/site-pooler.XXXXXX)
chmod 711 "$work"
pids=()
pg=$work/pg

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -f $pg/data/PG_VERSION ]] && { bash "$source_dir/scripts/pg-stop" "$pg" >/dev/null 2>&1 || true; }
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  cp "$work"/*.log "$work"/*.txt "$artifacts"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "pooler: $*" >&2; exit 1; }

for bin in server fakestripe; do
  [[ -x $build_dir/$bin ]] || fail "$build_dir/$bin is not built"
done
for tool in nginx wrk pgbouncer psql; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

# PostgreSQL of its own, restarted with max_connections = 20. The statement
# limit travels in no connection's options through PgBouncer 1.18, so the
# role carries it (as deploy/pgbouncer.ini says).
pg_port=$(free_port)
dsn=$(bash "$source_dir/scripts/pg-start" "$pg" "$pg_port" 2>"$work/pg-start.log")
sql() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -tA -v ON_ERROR_STOP=1 -d "$dsn" -c "$1"; }
sql "ALTER SYSTEM SET max_connections = 20" >/dev/null
sql "ALTER ROLE postgres SET statement_timeout = '5s'" >/dev/null
bash "$source_dir/scripts/pg-stop" "$pg" 2>>"$work/pg-start.log"
dsn=$(bash "$source_dir/scripts/pg-start" "$pg" "$pg_port" 2>>"$work/pg-start.log")
check "PostgreSQL allows 20 connections" test "$(sql 'SHOW max_connections')" = 20

# PgBouncer in transaction mode; as root it runs as the server's own user.
mkdir -p "$work/pgbouncer"
run_as=()
if [[ $EUID -eq 0 ]]; then
  run_as=(-u postgres)
  chown postgres: "$work/pgbouncer"
fi
bouncer_port=$(free_port)
echo '"postgres" ""' >"$work/pgbouncer/userlist.txt"
cat >"$work/pgbouncer/pgbouncer.ini" <<INI
[databases]
site = host=127.0.0.1 port=$pg_port dbname=site
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir =
auth_type = trust
auth_file = $work/pgbouncer/userlist.txt
admin_users = postgres
pool_mode = transaction
default_pool_size = $server_connections
reserve_pool_size = 0
max_client_conn = 200
idle_transaction_timeout = 30
ignore_startup_parameters = options, extra_float_digits
logfile = $work/pgbouncer/pgbouncer.log
pidfile = $work/pgbouncer/pgbouncer.pid
INI
pgbouncer "${run_as[@]}" "$work/pgbouncer/pgbouncer.ini" >"$work/pgbouncer-start.log" 2>&1 &
pids+=($!)
pooled_dsn="postgres://postgres@127.0.0.1:$bouncer_port/site?sslmode=disable"
for _ in $(seq 100); do
  psql -X -q -tA -d "$pooled_dsn" -c 'SELECT 1' >/dev/null 2>&1 && break
  sleep 0.1
done
psql -X -q -tA -d "$pooled_dsn" -c 'SELECT 1' >/dev/null || fail "PgBouncer did not start: $(cat "$work/pgbouncer-start.log")"

# The fake Stripe (every registration makes a customer there).
start_fakestripe sk_test_pooler

# Four instances, one cookie key, all through PgBouncer.
export DATABASE_DSN=$pooled_dsn DATABASE_PREPARED=off
export STRIPE_SECRET_KEY=sk_test_pooler STRIPE_API_BASE=http://$stripe_addr
export STRIPE_WEBHOOK_SECRET=whsec_pooler_$RANDOM$RANDOM
export SESSION_HASH_KEY=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export PASSWORD_BREACH_URL=off # never the public range API from a test
lb_port=$(free_port)
lb=http://127.0.0.1:$lb_port
export BILLING_RETURN_URL=$lb/account
upstreams=
for instance in "${instances[@]}"; do
  port=$(free_port)
  (cd "$source_dir" && exec "$build_dir/server" -addr "127.0.0.1:$port") >>"$work/server-$instance.log" 2>&1 &
  pids+=($!)
  wait_http "http://127.0.0.1:$port/healthz" "$!" "$work/server-$instance.log"
  upstreams+="    server 127.0.0.1:$port;"$'\n'
done

mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream site {
$upstreams    keepalive 32;
  }
  server {
    listen 127.0.0.1:$lb_port;
    location / {
      proxy_pass http://site;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
    }
  }
}
CONF
nginx -e "$work/nginx-error.log" -p "$work/nginx" -c "$work/nginx.conf" &
pids+=($!)
wait_http "$lb/static/css/main.css" "$!" "$work/nginx-error.log"

# A player, for the signed-in page.
user=pool$RANDOM
jar=$work/cookies
curl -s -o /dev/null --data-urlencode "username=$user" --data-urlencode "password=a long password" \
  --data-urlencode "firstname=Grace" --data-urlencode "lastname=Hopper" \
  --data-urlencode "email=$user@example.test" "$lb/register"
check "login through nginx answers 303 to /account" \
  test "$(curl -s -o /dev/null -c "$jar" -w '%{http_code} %{redirect_url}' \
    --data-urlencode "username=$user" --data-urlencode "password=a long password" "$lb/login")" = "303 $lb/account"
cookie=$(awk '$6 == "id" { print $7 }' "$jar")
[[ -n $cookie ]] || fail "no session cookie in $jar"

# wrk counts only statuses of 400 and above as failures; a 5xx, a 4xx and
# anything else that is neither 200 nor a redirect are counted here.
counting='response = function(status)
  if status ~= 200 and (status < 300 or status > 399) then bad = (bad or 0) + 1 end
end
done = function()
  local n = 0
  for _, t in ipairs(threads) do n = n + (t:get("bad") or 0) end
  print("answers neither 200 nor a redirect: " .. n)
end'
cat >"$work/statuses.lua" <<LUA
threads = {}
setup = function(thread) table.insert(threads, thread) end
$counting
LUA
# Each connection registers an account of its own, then logs in with it,
# then the next: a password derivation for each request.
cat >"$work/journey.lua" <<'LUA'
threads = {}
setup = function(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end
local step = 0
request = function()
  step = step + 1
  local name = string.format("j%d_%d", id, math.floor(step / 2))
  if step % 2 == 1 then
    last = name
    local form = "username=" .. name .. "&password=a+long+password&firstname=Ada&lastname=L&email=" ..
      name .. "%40example.test"
    return wrk.format("POST", "/register", { ["Content-Type"] = "application/x-www-form-urlencoded" }, form)
  end
  return wrk.format("POST", "/login", { ["Content-Type"] = "application/x-www-form-urlencoded" },
    "username=" .. last .. "&password=a+long+password")
end
LUA
echo "$counting" >>"$work/journey.lua"

peak_file=$work/peak.txt
echo 0 >"$peak_file"
watch_backends() { # keeps the most client backends PostgreSQL had at once
  while :; do
    n=$(sql "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'" 2>/dev/null || echo 0)
    ((n > $(cat "$peak_file"))) && echo "$n" >"$peak_file"
    sleep 0.2
  done
}
watch_backends &
watcher=$!
pids+=($watcher)

wrk -t2 -c64 -d10s --timeout 10s -s "$work/statuses.lua" -H "Cookie: id=$cookie" "$lb/account" >"$work/wrk-account.txt" 2>&1 \
  || fail "wrk failed: $(cat "$work/wrk-account.txt")"
wrk -t2 -c2 -d10s --timeout 20s -s "$work/journey.lua" "$lb" >"$work/wrk-journey.txt" 2>&1 \
  || fail "wrk failed: $(cat "$work/wrk-journey.txt")"
kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null || true

for run in account journey; do
  out=$work/wrk-$run.txt
  requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$out")
  sed "s/^/pooler: wrk $run: /" "$out"
  check "$run: the load ran ($requests requests)" test "${requests:-0}" -gt 10
  check "$run: no socket error" bash -c "! grep -q 'Socket errors' '$out'"
  check "$run: every answer was 200 or a redirect" grep -q "answers neither 200 nor a redirect: 0$" "$out"
done
journeys=$(sql "SELECT count(*) FROM accounts WHERE username LIKE 'j%'")
check "the journey registered accounts ($journeys)" test "$journeys" -gt 2
peak=$(cat "$peak_file")
check "PostgreSQL saw at most PgBouncer's $server_connections connections and the watcher's own (peak $peak)" \
  test "$peak" -le $((server_connections + 1))
# When wrk stops, the requests it leaves behind are given up ("whoever asked
# for it has gone"): that is a client leaving, not a database error.
db_errors=$(grep -h 'pg: \|SQLSTATE' "$work"/server-*.log | grep -v 'whoever asked for it has gone' || true)
[[ -z $db_errors ]] || printf 'pooler: %s\n' "$db_errors" | head -20
check "no instance logged a database error" test -z "$db_errors"

# One more instance, misconfigured: named statements through the pooler.
# Its statements fail, and its log says why in one line, not one a request.
port=$(free_port)
(cd "$source_dir" && DATABASE_PREPARED=on exec "$build_dir/server" -addr "127.0.0.1:$port") \
  >>"$work/server-named.log" 2>&1 &
pids+=($!)
wait_http "http://127.0.0.1:$port/healthz" "$!" "$work/server-named.log"
wrk -t2 -c16 -d2s --timeout 10s -H "Cookie: id=$cookie" "http://127.0.0.1:$port/account" >"$work/wrk-named.txt" 2>&1 || true
named_lines=$(grep -c 'set DATABASE_PREPARED=off' "$work/server-named.log" || true)
check "named statements through the pooler are named in the log once ($named_lines lines)" test "$named_lines" -eq 1

echo "pooler: $passed passed, $failed failed"
((failed == 0))
