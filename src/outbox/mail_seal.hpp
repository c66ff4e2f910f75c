#pragma once
// The bodies of queued mail are sealed while they wait in the database: a
// reset link in a readable row (or a backup of it) would open the account.
// The key is derived from SESSION_HASH_KEY, which every instance shares, and
// the recipient is the sealed body's associated data.
#include <string>
#include <string_view>

#include "crypto/secret_box.hpp"
#include "error/error.hpp"

namespace outbox {

class MailSeal {
 public:
  explicit MailSeal(std::string_view session_key);

  // The body sealed to the recipient, as base64 for the database.
  err::Result<std::string> Seal(std::string_view recipient, std::string_view body) const;
  // The body, or crypto::ErrSealBroken (another key, another recipient, or changed bytes).
  err::Result<std::string> Open(std::string_view recipient, std::string_view sealed) const;

 private:
  crypto::SecretBox box_;
};

}  // namespace outbox
