/*
 * Turns a time into a step, a step into a decimal code, and checks a submitted code against
 * neighbouring steps. Nothing is remembered here: the caller has to keep the step MatchTotp
 * returns and pass it back as last_used.
 */
#include "crypto/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "crypto/hmac.hpp"

namespace crypto {

std::int64_t TotpStep(std::int64_t unix_seconds) {
  // Floor division: times before the epoch belong to negative steps.
  std::int64_t step = unix_seconds / kTotpPeriodSeconds;
  // Division truncates toward zero: -1 / 30 is 0 with remainder -1, which becomes step -1.
  if (unix_seconds % kTotpPeriodSeconds < 0) --step;
  return step;
}

std::string TotpCode(std::string_view secret, std::int64_t step, int digits) {
  // The step is hashed as eight big-endian bytes, hence filled from the end.
  std::array<unsigned char, 8> counter{};
  auto value = static_cast<std::uint64_t>(step);
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<size_t>(i)] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_size = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter.data(), counter.size(), mac.data(),
       &mac_size);
  // RFC 4226's dynamic truncation: 31 bits from where the last nibble says.
  const unsigned offset = mac[mac_size - 1] & 0x0f;
  // A SHA-1 result has 20 bytes and offset is at most 15, so the last index read is at most 18.
  const std::uint32_t bits = (std::uint32_t(mac[offset] & 0x7f) << 24) |
                             (std::uint32_t(mac[offset + 1]) << 16) | (std::uint32_t(mac[offset + 2]) << 8) |
                             std::uint32_t(mac[offset + 3]);
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(bits % modulus);
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

std::optional<std::int64_t> MatchTotp(std::string_view secret, std::string_view code, std::int64_t now_step,
                                      std::int64_t last_used) {
  std::optional<std::int64_t> matched;
  for (std::int64_t step = now_step - 1; step <= now_step + 1; ++step) {
    const bool same = ConstantTimeEqual(TotpCode(secret, step), code);
    // No early exit on a match; the earliest acceptable step wins.
    if (same && step > last_used && !matched) matched = step;
  }
  return matched;
}

}  // namespace crypto
