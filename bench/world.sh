# The world a load script measures the server in, shared by bench/run and
# bench/profile: an up-to-date Release build, a throwaway directory, the site
# directory the server runs in, a private PostgreSQL, the fake Stripe, the
# server, and a registered bench account signed in. A trap stops everything
# it started. Sourced after bench/lib.sh, not run; expects $root (the
# checkout), $build (the build directory) and $pg_bin set, and the current
# directory to be $root.

# world_build PATH...: brings the Release binaries at these paths under
# $build (e.g. server, bench/ceiling/argon2_ceiling) up to date, configuring
# the tree first when it is missing or not a Release build.
world_build() {
  local path need_build=false
  local -a targets=()
  for path in "$@"; do targets+=("$(basename "$path")"); done
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" 2>/dev/null || need_build=true
  for path in "$@"; do [[ -x $build/$path ]] || need_build=true; done
  if grep -q '^SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "bench: $build is a sanitizer build; figures would mean nothing" >&2
    exit 1
  fi
  if $need_build; then
    echo "bench: building ${targets[*]} (Release) in $build" >&2
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  # Always brought up to date: figures of stale binaries would mislead.
  cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
}

# The names of the variables holding the pids that the trap stops, in the
# order it stops them; a script adds its own before world_open.
world_pids=(server_pid fake_pid mail_pid)
server_pid= fake_pid= mail_pid=

world_cleanup() {
  local status=$? name
  trap - EXIT INT TERM HUP
  for name in "${world_pids[@]}"; do
    [[ -n ${!name:-} ]] && kill "${!name}" 2>/dev/null || true
  done
  for name in "${world_pids[@]}"; do
    [[ -n ${!name:-} ]] && wait "${!name}" 2>/dev/null || true
  done
  if [[ -f $work/pg/data/PG_VERSION ]]; then
    bash scripts/pg-stop "$work/pg" >/dev/null 2>&1 || echo "bench: could not stop PostgreSQL in $work/pg" >&2
  fi
  if [[ -n ${BENCH_KEEP:-} ]]; then
    echo "bench: logs kept in $work" >&2
  else
    rm -rf "$work"
  fi
  exit "$status"
}

# world_open: the throwaway directory $work (with an empty $work/notes), the
# trap, and the site directory $site: the checkout's templates and icon, its
# assets plus a 2048-byte style sheet at $css_path.
world_open() {
  # Enough descriptors for the connection tests, in this shell and its children.
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

  work=$(mktemp -d /tmp/site-bench.XXXXXX)
  chmod 755 "$work"  # nginx workers and PostgreSQL run as unprivileged users
  : >"$work/notes"
  trap world_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP

  site=$work/site
  mkdir -p "$site"
  ln -s "$root/ui" "$site/ui"
  ln -s "$root/favicon.ico" "$site/favicon.ico"
  cp -r "$root/static" "$site/static"
  python3 - "$site/static/css/bench.css" <<'PY'
import sys
lines, i = ["/* benchmark style sheet */"], 0
while sum(len(l) + 1 for l in lines) < 2048:
    lines.append(f".b{i}{{margin:{i}px;padding:0 {i}px;color:#333;background:#fafafa}}")
    i += 1
text = "\n".join(lines) + "\n"
open(sys.argv[1], "w").write(text[:2047] + "\n")
PY
  css_path=/static/css/bench.css
}

# world_services: PostgreSQL (its port in $pg_port, its address in $dsn), the
# mail sink ($mail_addr) and the fake Stripe ($fake_port).
world_services() {
  pg_port=$(free_port)
  echo "bench: starting PostgreSQL on port $pg_port" >&2
  dsn=$(bash scripts/pg-start "$work/pg" "$pg_port" bench 2>"$work/pg-start.log") \
    || { cat "$work/pg-start.log" >&2; exit 1; }

  fake_port=$(free_port)
  "$build/fakestripe" --addr "127.0.0.1:$fake_port" --key sk_test_bench >"$work/fakestripe.log" 2>&1 &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q '^fakestripe listening on ' "$work/fakestripe.log" && break
    kill -0 "$fake_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^fakestripe listening on ' "$work/fakestripe.log" \
    || { cat "$work/fakestripe.log" >&2; echo "bench: the fake Stripe did not start" >&2; exit 1; }

  # Production sends mail: a sink takes the registration's confirmation.
  mkdir -p "$work/mail"
  /usr/bin/python3 tools/mailsink/mailsink.py --dir "$work/mail" --addr 127.0.0.1:0 >"$work/mailsink.log" 2>&1 &
  mail_pid=$!
  for _ in $(seq 100); do
    grep -q '^mailsink listening on ' "$work/mailsink.log" && break
    kill -0 "$mail_pid" 2>/dev/null || break
    sleep 0.1
  done
  mail_addr=$(sed -n 's/^mailsink listening on //p' "$work/mailsink.log")
  [[ -n $mail_addr ]] || { cat "$work/mailsink.log" >&2; echo "bench: the mail sink did not start" >&2; exit 1; }

  session_key=$(head -c 12 /dev/urandom | base64)
  two_factor_key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  webhook_secret=whsec_bench_$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
}

# start_server PORT LOG [DSN]: runs a server in the site directory, its log
# (standard error) going to the file LOG as in production; its pid in
# $started_pid. The database is DSN, by default $dsn.
start_server() {
  (
    cd "$site"
    export DATABASE_DSN=${3:-$dsn}
    export STRIPE_API_BASE=http://127.0.0.1:$fake_port
    export STRIPE_SECRET_KEY=sk_test_bench
    export STRIPE_WEBHOOK_SECRET=$webhook_secret
    export SESSION_HASH_KEY=$session_key
    export BILLING_RETURN_URL=http://127.0.0.1:$1/account
    export PASSWORD_BREACH_URL=off # never the public range API from a benchmark
    # The settings production runs with: two-factor sign-in offered, mail sent.
    export TWO_FACTOR_KEY=$two_factor_key
    export SMTP_URL=smtp://$mail_addr
    export MAIL_FROM="Player Hub <noreply@localhost>"
    export SITE_URL=http://127.0.0.1:$1
    # The load clients stand for many players behind a proxy on loopback: the
    # login scripts name each request's client in X-Forwarded-For.
    export TRUSTED_PROXIES=127.0.0.1
    exec "$root/$build/server" -addr "127.0.0.1:$1" 2>"$2"
  ) &
  started_pid=$!
}

# world_server: the server on a free port ($server_port, $server, $server_pid),
# logging to $work/server.log, answering.
world_server() {
  server_port=$(free_port)
  server=http://127.0.0.1:$server_port
  start_server "$server_port" "$work/server.log"
  server_pid=$started_pid
  wait_http "$server$css_path"
}

# world_sign_in: the bench account ($user, $password, $form) registered and
# logged in; its session cookie in $cookie ("id=..."), its id in $account_id,
# the hash of its session's id in $session_hash.
world_sign_in() {
  user=benchuser password=bench-password-1
  form="username=$user&password=$password"
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' --data "$form&firstname=Bench&lastname=User&email=bench%40example.com" "$server/register")
  [[ $code == 303 ]] || { echo "bench: registering the bench account answered $code" >&2; tail "$work/server.log" >&2; exit 1; }
  cookie=$(curl -s -o /dev/null -D - --data "$form" "$server/login" | sed -n 's/^[Ss]et-[Cc]ookie: \(id=[^;]*\).*/\1/p' | tr -d '\r')
  [[ -n $cookie ]] || { echo "bench: logging in the bench account gave no cookie" >&2; exit 1; }
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "$server/account")
  [[ $code == 200 ]] || { echo "bench: GET /account with the bench cookie answered $code" >&2; exit 1; }
  account_id=$("$pg_bin/psql" -X -tA "$dsn" -c "SELECT id FROM accounts WHERE username = '$user'")
  [[ $account_id =~ ^[0-9]+$ ]] || { echo "bench: no id for the bench account" >&2; exit 1; }
  session_hash=$("$pg_bin/psql" -X -tA "$dsn" -c "SELECT encode(id_hash, 'hex') FROM sessions WHERE account_id = $account_id")
  [[ $session_hash =~ ^[0-9a-f]{64}$ ]] || { echo "bench: no single session for the bench account" >&2; exit 1; }
}
