#pragma once
// What two-factor sign-in needs besides its store: the keys (the secrets are
// sealed to their account, the recovery codes kept as keyed hashes), new
// secrets and recovery codes, and the forms an authenticator app reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_box.hpp"
#include "error/error.hpp"

namespace web {

// The site's name as authenticator apps list it.
inline constexpr std::string_view kTwoFactorIssuer = "Player Hub";
inline constexpr int kRecoveryCodes = 10;

class TwoFactorKeys {
 public:
  // TWO_FACTOR_KEY: 64 hexadecimal digits.
  static err::Result<TwoFactorKeys> FromHex(std::string_view hex);

  // The secret sealed to the account, as base64 for the database.
  err::Result<std::string> Seal(std::int32_t account, std::string_view secret) const;
  // The secret, or crypto::ErrSealBroken for a value sealed to another
  // account or under another key.
  err::Result<std::string> Open(std::int32_t account, std::string_view sealed) const;
  // What the database keeps of a recovery code: a keyed hash of the code as
  // NormalRecoveryCode gives it, bound to the account.
  std::string RecoveryHash(std::int32_t account, std::string_view code) const;

 private:
  TwoFactorKeys(crypto::SecretBox box, std::string recovery_key)
      : box_(std::move(box)), recovery_key_(std::move(recovery_key)) {}
  crypto::SecretBox box_;
  std::string recovery_key_;
};

// 20 bytes from the cryptographic random source.
err::Result<std::string> NewTotpSecret();

// The otpauth://totp/ URI of the secret: issuer and user name as the label,
// SHA1, 6 digits, 30-second steps.
std::string OtpAuthUri(std::string_view username, std::string_view secret);

// The base32 secret in groups of four characters, for typing it in.
std::string GroupedSecret(std::string_view secret);

// kRecoveryCodes codes of 10 characters from an alphabet without look-alikes,
// written in two groups of five ("k7m2p-x9q4r").
err::Result<std::vector<std::string>> NewRecoveryCodes();

// A typed recovery code as it is hashed: lower case, blanks and dashes
// dropped. Empty when it cannot be one.
std::string NormalRecoveryCode(std::string_view typed);

}  // namespace web
