#include "crypto/password_hash.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/argon2id.hpp"
#include "crypto/base64.hpp"
#include "crypto/hmac.hpp"
#include "crypto/random.hpp"
#include "host/processors.hpp"

namespace crypto {
namespace {

constexpr uint32_t kMemoryKiB = 64 * 1024;
constexpr uint32_t kIterations = 1;
constexpr size_t kSaltLength = 16;
constexpr size_t kKeyLength = 32;
constexpr int kVersion = 19;

std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Reads a "%d" conversion as scanf does for an unsigned target: blanks are
// skipped, then a run of digits is taken whole; a number that does not fit in
// max fails. Advances text past what was read.
std::optional<uint64_t> ScanUnsigned(std::string_view& text, uint64_t max) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  size_t digits_start = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (max - uint64_t(text[i] - '0')) / 10) overflow = true;
    if (!overflow) value = value * 10 + uint64_t(text[i] - '0');
  }
  if (i == digits_start || overflow) return std::nullopt;
  // A digit separator inside the run makes the number unreadable.
  if (i < text.size() && text[i] == '_') return std::nullopt;
  text.remove_prefix(i);
  return value;
}

// Like ScanUnsigned for a signed int: an optional sign before the digits.
std::optional<int64_t> ScanSigned(std::string_view& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  // Blanks are allowed before the sign only.
  if (!rest.empty() && (rest[0] < '0' || rest[0] > '9')) return std::nullopt;
  auto magnitude = ScanUnsigned(rest, uint64_t{INT64_MAX});
  if (!magnitude) return std::nullopt;
  text = rest;
  return negative ? -int64_t(*magnitude) : int64_t(*magnitude);
}

bool ScanLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

struct Decoded {
  Argon2Params params;
  std::string salt;
  std::string key;
};

std::optional<Decoded> Parse(std::string_view encoded) {
  if (encoded.size() > kMaxEncodedHashLength) return std::nullopt;
  auto fields = SplitAll(encoded, '$');
  if (fields.size() != 6) return std::nullopt;
  if (fields[1] != "argon2id") return std::nullopt;

  std::string_view version_text = fields[2];
  if (!ScanLiteral(version_text, "v=")) return std::nullopt;
  auto version = ScanSigned(version_text);
  if (!version || *version != kVersion) return std::nullopt;

  Decoded out;
  std::string_view params = fields[3];
  if (!ScanLiteral(params, "m=")) return std::nullopt;
  auto memory = ScanUnsigned(params, UINT32_MAX);
  if (!memory || !ScanLiteral(params, ",t=")) return std::nullopt;
  auto iterations = ScanUnsigned(params, UINT32_MAX);
  if (!iterations || !ScanLiteral(params, ",p=")) return std::nullopt;
  auto parallelism = ScanUnsigned(params, UINT8_MAX);
  if (!parallelism) return std::nullopt;
  out.params = {static_cast<uint32_t>(*memory), static_cast<uint32_t>(*iterations),
                static_cast<uint8_t>(*parallelism)};

  auto salt = DecodeBase64StdNoPadStrict(fields[4]);
  auto key = DecodeBase64StdNoPadStrict(fields[5]);
  if (!salt || !key) return std::nullopt;
  out.salt = std::move(*salt);
  out.key = std::move(*key);
  return out;
}

std::string Encode(const Argon2Params& params, std::string_view salt, std::string_view key) {
  return "$argon2id$v=" + std::to_string(kVersion) + "$m=" + std::to_string(params.memory_kib) +
         ",t=" + std::to_string(params.iterations) + ",p=" + std::to_string(params.parallelism) + "$" +
         EncodeBase64StdNoPad(salt) + "$" + EncodeBase64StdNoPad(key);
}

bool WithinPolicy(const Argon2Params& p) {
  // Lanes need no check: the format reads at most 255, and libargon2 refuses 0.
  return p.memory_kib <= kMaxVerifyMemoryKiB && uint64_t{p.memory_kib} * p.iterations <= kMaxVerifyWorkKiB;
}

Argon2Params CreationParams() { return {kMemoryKiB, kIterations, static_cast<uint8_t>(HashParallelism())}; }

}  // namespace

unsigned HashParallelism() { return std::min(host::LogicalProcessors(), 255u); }

err::Result<std::string> HashPassword(std::string_view password) {
  auto salt = RandomBytes(kSaltLength);
  if (!salt) return err::Fail(salt.error());
  const Argon2Params params = CreationParams();
  auto key = DeriveArgon2idKey(password, *salt, params, kKeyLength);
  if (!key) return err::Fail(key.error());
  return Encode(params, *salt, *key);
}

err::Result<bool> VerifyPassword(std::string_view password, std::string_view encoded) {
  auto decoded = Parse(encoded);
  if (!decoded) return false;
  const Argon2Params& p = decoded->params;
  if (!WithinPolicy(p))
    return err::Fail(err::Code::kInvalidArgument,
                     "password hash outside policy: m=" + std::to_string(p.memory_kib) +
                         ",t=" + std::to_string(p.iterations) + ",p=" + std::to_string(p.parallelism));
  auto derived = DeriveArgon2idKey(password, decoded->salt, p, decoded->key.size());
  if (!derived) {
    // The queue and memory may heal; parameters libargon2 refuses never match.
    if (derived.error().code() == err::Code::kResourceExhausted) return err::Fail(derived.error());
    return false;
  }
  return ConstantTimeEqual(*derived, decoded->key);
}

err::Result<void> VerifyWithoutHash(std::string_view password) {
  // Fixed salt and key: a password whose derivation gives 32 zero bytes is
  // not to be found, and the caller grants nothing on this path anyway.
  static const std::string dummy =
      Encode(CreationParams(), std::string(kSaltLength, '\0'), std::string(kKeyLength, '\0'));
  auto verified = VerifyPassword(password, dummy);
  if (!verified) return err::Fail(verified.error());
  return err::Ok();
}

}  // namespace crypto
