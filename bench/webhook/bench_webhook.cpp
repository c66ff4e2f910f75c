// What a webhook delivery costs before any work: the signature over the
// body, then the event's decoding, for a 64 KiB event of a type the site
// does not handle (the shape bench/run posts).
#include <benchmark/benchmark.h>

#include <string>

#include "billing/event_envelope.hpp"
#include "billing/stripe_event.hpp"
#include "billing/webhook_signature.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace {

constexpr std::int64_t kNow = 1700000000;
constexpr const char* kSecret = "whsec_bench";

std::string Event64KiB() {
  const std::string head =
      R"({"id":"evt_bench","object":"event","api_version":"2024-04-10","type":"customer.updated",)"
      R"("data":{"object":{"id":"cus_bench","object":"customer","description":")";
  const std::string tail = R"("}}})";
  return head + std::string(65536 - head.size() - tail.size(), 'x') + tail;
}

std::string SignatureOf(const std::string& payload) {
  const std::string t = std::to_string(kNow);
  return "t=" + t + ",v1=" + crypto::EncodeHex(crypto::HmacSha256(kSecret, t + "." + payload));
}

void BM_VerifySignature(benchmark::State& state) {
  const std::string payload = Event64KiB();
  const std::string signature = SignatureOf(payload);
  for (auto _ : state) benchmark::DoNotOptimize(webhook::VerifySignature(payload, signature, kSecret, kNow));
  state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_VerifySignature);

void BM_DecodeEvent(benchmark::State& state) {
  const std::string payload = Event64KiB();
  for (auto _ : state) benchmark::DoNotOptimize(stripe::DecodeEvent(payload));
  state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_DecodeEvent);

// As the receiver decodes it: the type is not one it acts on.
void BM_DecodeUnhandledEvent(benchmark::State& state) {
  const std::string payload = Event64KiB();
  const std::string_view handled[] = {"checkout.session.completed"};
  for (auto _ : state) benchmark::DoNotOptimize(stripe::DecodeEvent(payload, handled));
  state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_DecodeUnhandledEvent);

}  // namespace

BENCHMARK_MAIN();
