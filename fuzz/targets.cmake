# One libFuzzer target per parser of outside input: fuzz/<name>.cpp with its
# seeds in fuzz/corpus/<name>/. Shared by the fuzz build and the replay tests.
set(FUZZ_TARGETS
  session_cookie
  session_values
  webhook_signature
  stripe_event
  form
  cookie_header
  client_address
  url_router
  ranges
  template
  http_server
  passkey_response
)
