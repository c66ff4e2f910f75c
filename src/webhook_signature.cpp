#include "webhook_signature.hpp"

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "text/number.hpp"

namespace webhook {
namespace {

// Splits the piece at every '='; true with key and value when there are exactly two parts.
bool SplitPair(std::string_view piece, std::string_view& key, std::string_view& value) {
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) return false;
  key = piece.substr(0, eq);
  value = piece.substr(eq + 1);
  return true;
}

}  // namespace

std::expected<SignatureHeader, err::Error> ParseSignatureHeader(std::string_view header) {
  SignatureHeader parsed;
  size_t start = 0;
  while (true) {
    const auto comma = header.find(',', start);
    const std::string_view piece =
        header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string_view key, value;
    if (!SplitPair(piece, key, value)) return std::unexpected(ErrInvalidHeader);
    if (key == "t") {
      const auto timestamp = text::ParseInt64(value);
      if (!timestamp) return std::unexpected(ErrInvalidHeader);
      parsed.timestamp = *timestamp;
    } else if (key == "v1") {
      if (auto signature = crypto::DecodeHex(value)) parsed.signatures.push_back(std::move(*signature));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

err::Error VerifySignature(std::string_view payload, std::string_view header, std::string_view secret,
                           std::int64_t now) {
  // Without a secret anybody could sign; refuse rather than accept forgeries.
  if (secret.empty()) return ErrNoSecret;
  if (header.empty()) return ErrNoHeader;
  auto parsed = ParseSignatureHeader(header);
  if (!parsed) return parsed.error();
  if (parsed->signatures.empty()) return ErrNoValidSignature;

  // A header without "t" counts as infinitely old. The age is computed in 128
  // bits so that extreme timestamps cannot overflow.
  if (!parsed->timestamp) return ErrNotWithinTolerance;
  const std::int64_t timestamp = *parsed->timestamp;
  if (static_cast<__int128>(now) - timestamp > kTimestampTolerance) return ErrNotWithinTolerance;

  std::string signed_text = std::to_string(timestamp);
  signed_text += '.';
  signed_text += payload;
  const std::string expected = crypto::HmacSha256(secret, signed_text);
  for (const auto& candidate : parsed->signatures) {
    if (crypto::ConstantTimeEqual(expected, candidate)) return {};
  }
  return ErrNoValidSignature;
}

}  // namespace webhook
