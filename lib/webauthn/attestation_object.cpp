/*
 * Decodes the input as a single CBOR map, looks up its three entries, then checks their types and
 * copies out two of them.
 */
#include "webauthn/attestation_object.hpp"

#include "webauthn/cbor_reader.hpp"

namespace webauthn {
namespace {

err::Result<AttestationObject> Refuse(std::string why) {
  return err::Fail(err::Code::kInvalidArgument, "attestation object: " + why);
}

}  // namespace

err::Result<AttestationObject> ParseAttestationObject(std::string_view cbor) {
  if (cbor.size() > kMaxAttestationObject) return Refuse("larger than 16 KiB");
  auto map = CborItem::Decode(cbor);
  if (!map) return err::Fail(map.error());
  if (!map->IsMap()) return Refuse("not a map");
  // Find fails on a repeated key but returns an empty optional for an absent one, so absence is
  // tested separately below.
  auto fmt = map->Find("fmt");
  if (!fmt) return err::Fail(fmt.error());
  auto statement = map->Find("attStmt");
  if (!statement) return err::Fail(statement.error());
  auto auth_data = map->Find("authData");
  if (!auth_data) return err::Fail(auth_data.error());

  auto format = *fmt ? (*fmt)->Text() : std::nullopt;
  if (!format || format->empty()) return Refuse("no format");
  if (!*statement || !(*statement)->IsMap()) return Refuse("no statement map");
  auto bytes = *auth_data ? (*auth_data)->Bytes() : std::nullopt;
  if (!bytes) return Refuse("no authenticator data");
  // Text and Bytes return views into the tree that map owns, so both are copied before it goes.
  return AttestationObject{.format = std::string(*format), .authenticator_data = std::string(*bytes)};
}

}  // namespace webauthn
