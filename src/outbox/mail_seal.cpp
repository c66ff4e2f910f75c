#include "outbox/mail_seal.hpp"

#include <cstdlib>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace outbox {
namespace {

crypto::SecretBox BoxFor(std::string_view session_key) {
  // A 32-byte HMAC in hexadecimal is always a key FromHex takes.
  auto box =
      crypto::SecretBox::FromHex(crypto::EncodeHex(crypto::HmacSha256(session_key, "queued mail bodies")));
  if (!box) std::abort();
  return std::move(*box);
}

std::string AssociatedData(std::string_view recipient) { return "mail to " + std::string(recipient); }

}  // namespace

MailSeal::MailSeal(std::string_view session_key) : box_(BoxFor(session_key)) {}

err::Result<std::string> MailSeal::Seal(std::string_view recipient, std::string_view body) const {
  auto sealed = box_.Seal(body, AssociatedData(recipient));
  if (!sealed) return err::Fail(sealed.error());
  return crypto::EncodeBase64StdNoPad(*sealed);
}

err::Result<std::string> MailSeal::Open(std::string_view recipient, std::string_view sealed) const {
  auto bytes = crypto::DecodeBase64StdNoPadStrict(sealed);
  if (!bytes) return err::Fail(crypto::ErrSealBroken);
  return box_.Open(*bytes, AssociatedData(recipient));
}

}  // namespace outbox
