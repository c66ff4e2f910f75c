// The Stripe-Signature header parser and the delivery verifier. The input is
// a header line and a body separated by the first newline. A correctly signed
// copy of the body must always verify; the fuzzed header must never crash the
// parser or verify a body it did not sign.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "billing/webhook_signature.hpp"
#include "check.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace {

constexpr std::string_view kSecret = "whsec_fuzz";
constexpr std::int64_t kNow = 1700000000;

bool IsKnownError(const err::Error& e) {
  return e == webhook::ErrNoHeader || e == webhook::ErrInvalidHeader || e == webhook::ErrNoValidSignature ||
         e == webhook::ErrNotWithinTolerance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  std::string_view header = input.substr(0, newline);
  std::string_view body = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  auto parsed = webhook::ParseSignatureHeader(header);
  if (!parsed) FUZZ_CHECK(parsed.error() == webhook::ErrInvalidHeader, "the parser has one error");
  if (parsed)
    FUZZ_CHECK(parsed->signatures.size() <= header.size() / 4 + 1, "candidates come from the header");

  auto verdict = webhook::VerifySignature(body, header, kSecret, kNow);
  FUZZ_CHECK(verdict || IsKnownError(verdict.error()), "only the documented errors");
  if (verdict) {
    // Whatever verified named the right tag for this body at a fresh enough time.
    FUZZ_CHECK(parsed && parsed->timestamp && kNow - *parsed->timestamp <= webhook::kTimestampTolerance,
               "a verified header carries a fresh timestamp");
    const std::string expected =
        crypto::HmacSha256(kSecret, std::to_string(*parsed->timestamp) + "." + std::string(body));
    bool named = false;
    for (const auto& s : parsed->signatures) named = named || s == expected;
    FUZZ_CHECK(named, "a verified header holds the body's signature");
  }

  // The sender's own header for this body verifies, with or without the
  // fuzzed pieces after it, as long as those pieces parse.
  const std::string good =
      "t=" + std::to_string(kNow) +
      ",v1=" + crypto::EncodeHex(crypto::HmacSha256(kSecret, std::to_string(kNow) + "." + std::string(body)));
  FUZZ_CHECK(webhook::VerifySignature(body, good, kSecret, kNow).has_value(),
             "a correctly signed body verifies");
  if (parsed && !header.empty()) {
    auto combined = webhook::VerifySignature(body, good + "," + std::string(header), kSecret, kNow);
    // A later "t" may replace the good one and age the delivery; nothing else may fail it.
    FUZZ_CHECK(combined || combined.error() == webhook::ErrNotWithinTolerance ||
                   combined.error() == webhook::ErrNoValidSignature,
               "extra valid pieces do not break a good header");
  }
  FUZZ_CHECK(webhook::VerifySignature(body, good, "", kNow).error() == webhook::ErrNoSecret,
             "no secret, no delivery");
  return 0;
}
