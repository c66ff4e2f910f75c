/*
 * Makes, protects and formats the secrets and recovery codes of two-factor sign-in. One configured
 * key gives both the box that seals secrets and, through HMAC, the key that hashes recovery codes.
 * Both uses mix in the account number, so a value copied to another account's row does not fit
 * there. A typed recovery code must pass NormalRecoveryCode before RecoveryHash, or its hash will
 * not match.
 */
#include "web/two_factor/secrets.hpp"

#include "crypto/base32.hpp"
#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "crypto/random.hpp"

namespace web {
namespace {

constexpr size_t kSecretBytes = 20;
// No 0/o, 1/l/i, 2/z, 5/s, 8/b: what is read off a screen or paper is typed right.
constexpr std::string_view kRecoveryAlphabet = "3467acdefghjkmnpqrtuvwxy9";
constexpr size_t kRecoveryLength = 10;

// RFC 3986's unreserved characters stay; everything else is %XX.
std::string EscapeComponent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give a valid index into kHex: 0xC3 becomes %C3. A blank
  // becomes %20.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Changing this text makes every secret already sealed impossible to open.
std::string AssociatedData(std::int32_t account) {
  return "two-factor secret of account " + std::to_string(account);
}

}  // namespace

err::Result<TwoFactorKeys> TwoFactorKeys::FromHex(std::string_view hex) {
  auto box = crypto::SecretBox::FromHex(hex);
  if (!box) return err::Fail(box.error());
  // A key of its own for the hashes, so that one key never serves two uses.
  auto key = crypto::DecodeHex(hex);
  if (!key) return err::Fail(key.error());
  // The label is part of the key: with another one, no stored recovery hash would match.
  return TwoFactorKeys(std::move(*box), crypto::HmacSha256(*key, "recovery codes"));
}

err::Result<std::string> TwoFactorKeys::Seal(std::int32_t account, std::string_view secret) const {
  auto sealed = box_.Seal(secret, AssociatedData(account));
  if (!sealed) return err::Fail(sealed.error());
  return crypto::EncodeBase64StdNoPad(*sealed);
}

err::Result<std::string> TwoFactorKeys::Open(std::int32_t account, std::string_view sealed) const {
  auto bytes = crypto::DecodeBase64StdNoPadStrict(sealed);
  // Broken base64 gets the same error as a broken seal, so callers have one case to handle.
  if (!bytes) return err::Fail(crypto::ErrSealBroken);
  return box_.Open(*bytes, AssociatedData(account));
}

std::string TwoFactorKeys::RecoveryHash(std::int32_t account, std::string_view code) const {
  return crypto::EncodeHex(
      crypto::HmacSha256(recovery_key_, std::to_string(account) + ":" + std::string(code)));
}

err::Result<std::string> NewTotpSecret() { return crypto::RandomBytes(kSecretBytes); }

std::string OtpAuthUri(std::string_view username, std::string_view secret) {
  const std::string issuer = EscapeComponent(kTwoFactorIssuer);
  return "otpauth://totp/" + issuer + ":" + EscapeComponent(username) +
         "?secret=" + crypto::Base32Encode(secret) + "&issuer=" + issuer +
         "&algorithm=SHA1&digits=6&period=30";
}

std::string GroupedSecret(std::string_view secret) {
  const std::string text = crypto::Base32Encode(secret);
  std::string out;
  // 20 bytes make 32 base32 characters, hence eight groups; the first gets no blank before it.
  for (size_t i = 0; i < text.size(); i += 4) out += (i ? " " : "") + text.substr(i, 4);
  return out;
}

err::Result<std::vector<std::string>> NewRecoveryCodes() {
  std::vector<std::string> codes;
  for (int i = 0; i < kRecoveryCodes; ++i) {
    auto bytes = crypto::RandomBytes(kRecoveryLength);
    if (!bytes) return err::Fail(bytes.error());
    std::string code;
    for (unsigned char b : *bytes) {
      // 250 = 10 * 25: bytes above it would favour the alphabet's first letters.
      while (b >= 250) {
        auto again = crypto::RandomBytes(1);
        if (!again) return err::Fail(again.error());
        b = static_cast<unsigned char>((*again)[0]);
      }
      // 250 byte values over 25 characters give each exactly ten: 2, 27, 52 and so on up to 227
      // all pick '6'.
      code += kRecoveryAlphabet[b % kRecoveryAlphabet.size()];
    }
    // The dash is for reading only and is not part of what gets hashed.
    codes.push_back(code.substr(0, 5) + "-" + code.substr(5));
  }
  return codes;
}

std::string NormalRecoveryCode(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c == ' ' || c == '-') continue;
    // Lowered before the lookup, since the alphabet has no capitals: "K7M3P-X9Q4R" becomes
    // "k7m3px9q4r".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (kRecoveryAlphabet.find(c) == std::string_view::npos) return "";
    out += c;
  }
  return out.size() == kRecoveryLength ? out : "";
}

}  // namespace web
