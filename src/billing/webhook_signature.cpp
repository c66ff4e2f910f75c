#include "billing/webhook_signature.hpp"

#include <optional>
#include <utility>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "text/number.hpp"

namespace webhook {
namespace {

struct Pair {
  std::string_view key, value;
};

// Splits the piece at every '='; a key and a value when there are exactly two parts.
std::optional<Pair> SplitPair(std::string_view piece) {
  const auto eq = piece.find('=');
  if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
  return Pair{piece.substr(0, eq), piece.substr(eq + 1)};
}

}  // namespace

err::Result<SignatureHeader> ParseSignatureHeader(std::string_view header) {
  SignatureHeader parsed;
  size_t start = 0;
  while (true) {
    const auto comma = header.find(',', start);
    const std::string_view piece =
        header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto pair = SplitPair(piece);
    if (!pair) return err::Fail(ErrInvalidHeader);
    if (pair->key == "t") {
      const auto timestamp = text::ParseInt64(pair->value);
      if (!timestamp) return err::Fail(ErrInvalidHeader);
      parsed.timestamp = *timestamp;
    } else if (pair->key == "v1") {
      if (auto signature = crypto::DecodeHex(pair->value)) parsed.signatures.push_back(std::move(*signature));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

err::Result<void> VerifySignature(std::string_view payload, std::string_view header, std::string_view secret,
                                  std::int64_t now) {
  // Without a secret anybody could sign; refuse rather than accept forgeries.
  if (secret.empty()) return err::Fail(ErrNoSecret);
  if (header.empty()) return err::Fail(ErrNoHeader);
  auto parsed = ParseSignatureHeader(header);
  if (!parsed) return err::Fail(parsed.error());
  if (parsed->signatures.empty()) return err::Fail(ErrNoValidSignature);

  // A header without "t" counts as infinitely old. The age is computed in 128
  // bits so that extreme timestamps cannot overflow.
  if (!parsed->timestamp) return err::Fail(ErrNotWithinTolerance);
  const std::int64_t timestamp = *parsed->timestamp;
  if (static_cast<__int128>(now) - timestamp > kTimestampTolerance) return err::Fail(ErrNotWithinTolerance);

  // The signed text is "<timestamp>.<payload>", hashed in pieces: a copy of
  // a large body would cost more than its hash.
  const std::string expected = crypto::HmacSha256(secret, {std::to_string(timestamp), ".", payload});
  for (const auto& candidate : parsed->signatures) {
    if (crypto::ConstantTimeEqual(expected, candidate)) return err::Ok();
  }
  return err::Fail(ErrNoValidSignature);
}

}  // namespace webhook
