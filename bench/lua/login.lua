-- wrk: every request posts the login form of one account; a correct
-- password answers 303. The form body comes from BENCH_LOGIN_BODY. Each
-- request names a client address of its own in X-Forwarded-For (the bench
-- server trusts loopback as its proxy), as many players behind the proxy
-- would: one address may hold only two derivations at a time.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_LOGIN_BODY") or error("BENCH_LOGIN_BODY is not set")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

request = function()
  wrk.headers["X-Forwarded-For"] =
    string.format("10.%d.%d.%d", math.random(0, 255), math.random(0, 255), math.random(1, 254))
  return wrk.format()
end
