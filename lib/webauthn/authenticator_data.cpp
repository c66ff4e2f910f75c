/*
 * Reads a binary record front to back: a fixed part of 37 bytes, then a credential and an
 * extension map, each present only if its flag is set. After the fixed part, the view rest is
 * moved past each section as it is read, so the sections must be taken in this order, and whatever
 * remains at the end is an error.
 */
#include "webauthn/authenticator_data.hpp"

#include "webauthn/cbor_reader.hpp"

namespace webauthn {
namespace {

constexpr uint8_t kUserPresent = 0x01, kUserVerified = 0x04, kAttested = 0x40, kExtensions = 0x80;
constexpr size_t kFixedSize = 32 + 1 + 4, kAaguidSize = 16, kMaxCredentialId = 1023;

err::Result<AuthenticatorData> Refuse(std::string why) {
  return err::Fail(err::Code::kInvalidArgument, "authenticator data: " + why);
}

// n may be at most 4, or the high bytes are shifted out, and b must hold n bytes. The bytes 01 02
// give 1 << 8 | 2 = 258.
uint32_t BigEndian(std::string_view b, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | uint8_t(b[i]);
  return v;
}

}  // namespace

err::Result<AuthenticatorData> ParseAuthenticatorData(std::string_view bytes) {
  if (bytes.size() < kFixedSize) return Refuse("shorter than 37 bytes");
  AuthenticatorData data;
  data.rp_id_hash = std::string(bytes.substr(0, 32));
  uint8_t flags = uint8_t(bytes[32]);
  data.user_present = flags & kUserPresent;
  data.user_verified = flags & kUserVerified;
  data.sign_count = BigEndian(bytes.substr(33, 4), 4);
  std::string_view rest = bytes.substr(kFixedSize);

  if (flags & kAttested) {
    // The 2 is the credential id's length field, so 18 bytes must be there before either part is
    // read.
    if (rest.size() < kAaguidSize + 2) return Refuse("attested credential data cut short");
    AttestedCredential credential;
    credential.aaguid = std::string(rest.substr(0, kAaguidSize));
    size_t id_size = BigEndian(rest.substr(kAaguidSize, 2), 2);
    rest.remove_prefix(kAaguidSize + 2);
    if (id_size == 0 || id_size > kMaxCredentialId)
      return Refuse("credential id of " + std::to_string(id_size) + " bytes");
    if (rest.size() < id_size) return Refuse("credential id cut short");
    credential.credential_id = std::string(rest.substr(0, id_size));
    rest.remove_prefix(id_size);
    size_t key_size = 0;
    // No length precedes the key: the decoder reports in key_size how many bytes the item took,
    // and any extensions start right after them.
    auto key = CborItem::Decode(rest, &key_size);
    if (!key)
      return err::Fail(err::Code::kInvalidArgument, "authenticator data: public key: " + key.error().text());
    if (!key->IsMap()) return Refuse("the public key is not a map");
    credential.public_key_cose = std::string(rest.substr(0, key_size));
    rest.remove_prefix(key_size);
    data.credential = std::move(credential);
  }
  if (flags & kExtensions) {
    // Extension outputs are read past, not used: the site asks for none.
    size_t extensions_size = 0;
    auto extensions = CborItem::Decode(rest, &extensions_size);
    if (!extensions)
      return err::Fail(err::Code::kInvalidArgument,
                       "authenticator data: extensions: " + extensions.error().text());
    if (!extensions->IsMap()) return Refuse("the extensions are not a map");
    rest.remove_prefix(extensions_size);
  }
  if (!rest.empty()) return Refuse(std::to_string(rest.size()) + " bytes after the end");
  return data;
}

}  // namespace webauthn
