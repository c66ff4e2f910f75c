-- wrk: every request posts the login form of one account; a correct
-- password answers 303. The form body comes from BENCH_LOGIN_BODY.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_LOGIN_BODY") or error("BENCH_LOGIN_BODY is not set")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
