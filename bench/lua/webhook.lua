-- wrk: every request delivers the same signed webhook event. The body is
-- read from the file BENCH_WEBHOOK_BODY; its Stripe-Signature header is
-- BENCH_WEBHOOK_SIGNATURE, made once for the whole run.
local path = os.getenv("BENCH_WEBHOOK_BODY") or error("BENCH_WEBHOOK_BODY is not set")
local file = assert(io.open(path, "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Stripe-Signature"] = os.getenv("BENCH_WEBHOOK_SIGNATURE") or error("BENCH_WEBHOOK_SIGNATURE is not set")
