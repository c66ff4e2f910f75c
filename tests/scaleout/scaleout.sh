#!/usr/bin/env bash
# Two server instances that share the cookie-signing key and one database,
# behind nginx (round robin): a login made on one instance is honoured by the
# other, requests through nginx all succeed and reach both, and a checkout
# delivered to both instances (one after the other, and both at once) is
# recorded once. Then a rolling restart under load: each instance in turn
# stops on SIGTERM (exit 0) and starts again while requests flow through
# nginx, and not one of them fails.
#
# env: SITE_BUILD_DIR (server, fakestripe, webhook-send), SITE_SOURCE_DIR
#      (repository root), TEST_PG_ADMIN_DSN (else a private PostgreSQL is
#      started). Logs are copied to test-artifacts/scaleout/ at the root.
set -euo pipefail

source_dir=${SITE_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
build_dir=${SITE_BUILD_DIR:-$source_dir/build}
artifacts=$source_dir/test-artifacts/scaleout

work=$(mktemp -d /tmp/site-scaleout.XXXXXX)
# nginx's workers (an unprivileged user when started as root) read below it.
chmod 711 "$work"
pids=()
admin_dsn=${TEST_PG_ADMIN_DSN:-}
private_pg=
db=scaleout_$$

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n $admin_dsn ]]; then
    psql -X -q -d "$admin_dsn" -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
  fi
  [[ -n $private_pg ]] && bash "$source_dir/scripts/pg-stop" "$private_pg" >/dev/null 2>&1 || true
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  cp "$work"/*.log "$artifacts"/ 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() { echo "scaleout: $*" >&2; exit 1; }

for bin in server fakestripe webhook-send; do
  [[ -x $build_dir/$bin ]] || fail "$build_dir/$bin is not built"
done
command -v nginx >/dev/null || fail "nginx is not installed (scripts/setup installs nginx-light)"
command -v wrk >/dev/null || fail "wrk is not installed (scripts/setup installs it)"

# The database: a fresh one with the site's schema.
if [[ -z $admin_dsn ]]; then
  private_pg=$work/pg
  dsn=$(bash "$source_dir/scripts/pg-start" "$private_pg" "$(free_port)" 2>"$work/pg-start.log")
  admin_dsn=${dsn/\/site\?//postgres?}
fi
psql -X -q -v ON_ERROR_STOP=1 -d "$admin_dsn" -c "CREATE DATABASE $db" >/dev/null
base=${admin_dsn%%\?*}
site_dsn="${base%/*}/$db${admin_dsn#"$base"}"
sql() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -tA -v ON_ERROR_STOP=1 -d "$site_dsn" -c "$1"; }
PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 -d "$site_dsn" -f "$source_dir/db/schema.sql" >/dev/null

# The fake Stripe API, on a port of its own choosing.
start_fakestripe sk_test_scaleout
stripe=http://$stripe_addr

# Two instances with one cookie key and one database.
export DATABASE_DSN=$site_dsn STRIPE_SECRET_KEY=sk_test_scaleout STRIPE_API_BASE=$stripe
export STRIPE_WEBHOOK_SECRET=whsec_scaleout_$RANDOM$RANDOM
export SESSION_HASH_KEY=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export PASSWORD_BREACH_URL=off # never the public range API from a test
port_a=$(free_port) port_b=$(free_port) port_lb=$(free_port)
a=http://127.0.0.1:$port_a b=http://127.0.0.1:$port_b lb=http://127.0.0.1:$port_lb
export BILLING_RETURN_URL=$lb/account
declare -A server_pid
start_instance() { # start_instance a|b: starts it (log appended) and waits until it serves
  local port_var=port_$1
  (cd "$source_dir" && exec "$build_dir/server" -addr "127.0.0.1:${!port_var}") >>"$work/server-$1.log" 2>&1 &
  server_pid[$1]=$!
  pids+=($!)
  wait_http "http://127.0.0.1:${!port_var}/healthz" "$!" "$work/server-$1.log"
}
for instance in a b; do start_instance "$instance"; done

# nginx in front of both, round robin, everything kept in the work directory.
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream site {
    # An instance that refused a connection is passed over for fail_timeout;
    # the next one restarts only once that has passed.
    server 127.0.0.1:$port_a fail_timeout=1s;
    server 127.0.0.1:$port_b fail_timeout=1s;
    keepalive 16;
  }
  server {
    listen 127.0.0.1:$port_lb;
    location / {
      proxy_pass http://site;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_next_upstream error timeout;
    }
  }
}
CONF
nginx -e "$work/nginx-error.log" -p "$work/nginx" -c "$work/nginx.conf" &
pids+=($!)
wait_http "$lb/static/css/main.css" "$!" "$work/nginx-error.log"

# A player registers and logs in on instance a.
user=scale$RANDOM
jar=$work/cookies
check "registration on a answers 303 to /login" \
  test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' \
    --data-urlencode "username=$user" --data-urlencode "password=a long password" \
    --data-urlencode "firstname=Grace" --data-urlencode "lastname=Hopper" \
    --data-urlencode "email=$user@example.test" "$a/register")" = "303 $a/login"
check "login on a answers 303 to /account" \
  test "$(curl -s -o /dev/null -c "$jar" -w '%{http_code} %{redirect_url}' \
    --data-urlencode "username=$user" --data-urlencode "password=a long password" "$a/login")" = "303 $a/account"

# Instance b honours the cookie that a signed.
check "without the cookie, b sends /account to /login" \
  test "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$b/account")" = "303 $b/login"
page=$(curl -s -b "$jar" -w '\n%{http_code}' "$b/account")
check "with the cookie from a, b serves /account (200)" test "${page##*$'\n'}" = 200
check "b's account page names the player" grep -q "id=\"account-username\">$user<" <<<"$page"

# Through nginx: every request succeeds, and both instances serve some.
count_a=$(grep -c 'GET /account' "$work/server-a.log" || true)
count_b=$(grep -c 'GET /account' "$work/server-b.log" || true)
statuses=$(for _ in $(seq 12); do curl -s -o /dev/null -b "$jar" -w '%{http_code}\n' "$lb/account"; done | sort | uniq -c | xargs)
check "12 requests of /account through nginx all answer 200 (got: $statuses)" test "$statuses" = "12 200"
served_a=$(($(grep -c 'GET /account' "$work/server-a.log") - count_a))
served_b=$(($(grep -c 'GET /account' "$work/server-b.log") - count_b))
check "nginx spread them over both instances (a: $served_a, b: $served_b)" \
  test "$served_a" -ge 1 -a "$served_b" -ge 1 -a $((served_a + served_b)) -eq 12
logout=$(curl -s -o /dev/null -b "$jar" -c "$jar" -X POST -w '%{http_code}' "$lb/logout")
check "logging out through nginx answers 303" test "$logout" = 303
check "after logging out, neither instance serves /account" \
  test "$(curl -s -o /dev/null -b "$jar" -w '%{http_code}' "$a/account") $(curl -s -o /dev/null -b "$jar" -w '%{http_code}' "$b/account")" = "303 303"
curl -s -o /dev/null -c "$jar" --data-urlencode "username=$user" --data-urlencode "password=a long password" "$b/login"

# A completed checkout delivered to a, then the same delivery replayed to b.
customer=$(sql "SELECT stripe_id FROM accounts WHERE username = '$user'")
[[ $customer == cus_* ]] || fail "the account has no Stripe customer: '$customer'"
deliver() { # deliver INSTANCE_URL EVENT_FILE TIMESTAMP: prints the status code
  "$build_dir/webhook-send" --secret "$STRIPE_WEBHOOK_SECRET" --url "$1/webhook" --file "$2" --timestamp "$3"
}
curl -s -f -H 'Content-Type: application/json' -d "{\"customer\":\"$customer\"}" "$stripe/_test/checkout" >"$work/event1.json"
sent_at=$(date +%s)
check "the delivery to a answers 200" test "$(deliver "$a" "$work/event1.json" "$sent_at")" = 200
check "the same delivery replayed to b answers 200" test "$(deliver "$b" "$work/event1.json" "$sent_at")" = 200
check "the checkout is recorded once" test "$(sql 'SELECT count(*) FROM subscriptions')" = 1

# Another checkout delivered to both at the same moment: still one row.
curl -s -f -H 'Content-Type: application/json' -d "{\"customer\":\"$customer\"}" "$stripe/_test/checkout" >"$work/event2.json"
sent_at=$(date +%s)
deliver "$a" "$work/event2.json" "$sent_at" >"$work/status-a" &
to_a=$!
deliver "$b" "$work/event2.json" "$sent_at" >"$work/status-b" &
to_b=$!
wait "$to_a" "$to_b" || true
check "simultaneous deliveries to a and b both answer 200" test "$(cat "$work/status-a") $(cat "$work/status-b")" = "200 200"
check "the second checkout is recorded once (two rows in all)" \
  test "$(sql 'SELECT count(*) FROM subscriptions') $(sql 'SELECT count(DISTINCT stripe_checkout_id) FROM subscriptions')" = "2 2"

home=$(curl -s -b "$jar" "$lb/")
check "the home page through nginx shows the subscription active" \
  grep -Eq 'id="subscription-status"[^>]*>active<' <<<"$home"

# A rolling restart under load: the signed-in account page through nginx,
# while each instance in turn stops on SIGTERM and starts again.
cookie=$(awk '$6 == "id" { print $7 }' "$jar")
[[ -n $cookie ]] || fail "no session cookie in $jar"
# wrk counts only statuses of 400 and above as failures; a 303 to /login
# would be one here too.
cat >"$work/not200.lua" <<'LUA'
threads = {}
setup = function(thread) table.insert(threads, thread) end
response = function(status) if status ~= 200 then not200 = (not200 or 0) + 1 end end
done = function()
  local n = 0
  for _, t in ipairs(threads) do n = n + (t:get("not200") or 0) end
  print("answers other than 200: " .. n)
end
LUA
wrk -t1 -c8 -d10s --timeout 10s -s "$work/not200.lua" -H "Cookie: id=$cookie" "$lb/account" >"$work/wrk.txt" 2>&1 &
load=$!
sleep 1
for instance in a b; do
  pid=${server_pid[$instance]}
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  check "instance $instance stops on SIGTERM with status 0 (got $status)" test "$status" = 0
  check "instance $instance logged its stop" grep -q "Stopping on SIGTERM" "$work/server-$instance.log"
  start_instance "$instance"
  sleep 2
done
wait "$load" || fail "wrk failed: $(cat "$work/wrk.txt")"
requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.txt")
check "the load ran through the restarts ($requests requests)" test "${requests:-0}" -gt 100
check "no request failed during the restarts" bash -c "! grep -Eq 'Non-2xx|Socket errors' '$work/wrk.txt'"
check "every answer during the restarts was 200" grep -q "answers other than 200: 0$" "$work/wrk.txt"
check "the restarted instances serve again" test "$(curl -s -o /dev/null -b "$jar" -w '%{http_code}' "$a/account") $(curl -s -o /dev/null -b "$jar" -w '%{http_code}' "$b/account")" = "200 200"
grep -q . "$work/wrk.txt" && sed 's/^/scaleout: wrk: /' "$work/wrk.txt"
((failed == 0)) || grep -v ' \[notice\] ' "$work/nginx-error.log" | tail -5 | sed 's/^/scaleout: nginx: /'

echo "scaleout: $passed passed, $failed failed"
((failed == 0))
