/*
 * Builds the byte strings of a WebAuthn registration or login around one OpenSSL key pair. For a
 * registration, the public key becomes a COSE map, which goes into the authenticator data, which
 * goes into the attestation object. For a login, the authenticator data and the hash of the client
 * data are joined and signed. Failures that Require checks throw, so a test stops there instead of
 * sending malformed bytes.
 */
#include "support/soft_authenticator.hpp"

#include <cbor.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "crypto/base64.hpp"
#include "crypto/sha256.hpp"

namespace testsupport {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("soft authenticator: ") + what);
}

cbor_item_t* IntItem(int64_t v) {
  // CBOR stores a negative integer v as -1 - v, so -7 is written as 6. The subtraction cannot
  // overflow, even for the smallest int64_t.
  return v >= 0 ? cbor_build_uint64(uint64_t(v)) : cbor_build_negint64(uint64_t(-1 - v));
}
cbor_item_t* BytesItem(std::string_view b) {
  return cbor_build_bytestring(reinterpret_cast<cbor_data>(b.data()), b.size());
}

// Takes over the caller's reference to item, which must not be used afterwards.
std::string Serialize(cbor_item_t* item) {
  unsigned char* buffer = nullptr;
  size_t capacity = 0;
  size_t length = cbor_serialize_alloc(item, &buffer, &capacity);
  std::string out(reinterpret_cast<char*>(buffer), length);
  free(buffer);
  cbor_decref(&item);
  // Checked last, so the buffer and the item are already released when this throws.
  Require(length > 0, "CBOR encoding");
  return out;
}

// Big-endian with no leading zero bytes, as BN_num_bytes gives the shortest length: an exponent of
// 65537 becomes the three bytes 01 00 01.
std::string BnBytes(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  Require(EVP_PKEY_get_bn_param(key, name, &bn) == 1, "RSA parameter");
  std::string out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  Require(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) == 1, "random");
  return out;
}

}  // namespace

std::string EncodeCoseMap(const std::vector<CoseEntry>& entries) {
  cbor_item_t* map = cbor_new_definite_map(entries.size());
  for (const auto& [key, value] : entries) {
    cbor_item_t* v = std::holds_alternative<int64_t>(value) ? IntItem(std::get<int64_t>(value))
                                                            : BytesItem(std::get<std::string>(value));
    // cbor_move gives up this function's reference while the map takes its own, so the map ends up
    // as sole owner and the release in Serialize frees the entries too.
    Require(cbor_map_add(map, cbor_pair{.key = cbor_move(IntItem(key)), .value = cbor_move(v)}), "CBOR map");
  }
  return Serialize(map);
}

std::string ClientDataJson(std::string_view type, std::string_view challenge, std::string_view origin,
                           bool cross_origin) {
  // The JSON object sorts its keys, so the text starts with challenge and ends with type, whatever
  // the order here. A signature covers these exact bytes: hand the same string to SignAssertion
  // and to the code under test.
  nlohmann::json data = {{"type", type},
                         {"challenge", crypto::EncodeBase64UrlNoPad(challenge)},
                         {"origin", origin},
                         {"crossOrigin", cross_origin}};
  return data.dump();
}

// rsa_bits matters for kRs256 alone. Copies of the object share one key pair through key_.
SoftAuthenticator::SoftAuthenticator(webauthn::Algorithm algorithm, int rsa_bits)
    : algorithm_(algorithm), credential_id_(RandomBytes(16)) {
  EVP_PKEY* key = nullptr;
  switch (algorithm) {
    case webauthn::Algorithm::kEs256:
      key = EVP_EC_gen("P-256");
      break;
    case webauthn::Algorithm::kEdDsa:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case webauthn::Algorithm::kRs256:
      key = EVP_RSA_gen(rsa_bits);
      break;
  }
  // Also catches an algorithm outside the three cases, which leaves key null.
  Require(key != nullptr, "key generation");
  key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::string SoftAuthenticator::CosePublicKey() const {
  switch (algorithm_) {
    case webauthn::Algorithm::kEs256: {
      // An uncompressed P-256 point: one format byte, then X and Y of 32 bytes each, hence the
      // offsets 1 and 33 below.
      unsigned char point[65];
      size_t size = 0;
      Require(EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                              sizeof point, &size) == 1 &&
                  size == 65,
              "EC point");
      std::string p(reinterpret_cast<char*>(point), size);
      return EncodeCoseMap({{1, 2}, {3, -7}, {-1, 1}, {-2, p.substr(1, 32)}, {-3, p.substr(33, 32)}});
    }
    case webauthn::Algorithm::kEdDsa: {
      std::string raw(32, '\0');
      size_t size = raw.size();
      Require(
          EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) == 1,
          "Ed25519 key");
      return EncodeCoseMap({{1, 1}, {3, -8}, {-1, 6}, {-2, raw}});
    }
    case webauthn::Algorithm::kRs256:
      // The meaning of a negative label depends on the key type: -1 and -2 are the modulus and the
      // exponent here, but the curve and X in the elliptic-curve maps above.
      return EncodeCoseMap({{1, 3},
                            {3, -257},
                            {-1, BnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N)},
                            {-2, BnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E)}});
  }
  return {};
}

std::string SoftAuthenticator::AuthenticatorData(std::string_view rp_id, uint8_t flags, uint32_t sign_count,
                                                 std::string_view cose_key) const {
  std::string out = crypto::Sha256(rp_id);
  out += char(flags);
  // Big-endian, four bytes: a count of 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out += char(sign_count >> shift & 0xFF);
  // Flags are written as given; kExtensions sets its bit but appends no extension data.
  if (flags & kAttested) {
    out.append(16, '\0');  // the AAGUID of an authenticator that attests nothing
    out += char(credential_id_.size() >> 8);
    out += char(credential_id_.size() & 0xFF);
    out += credential_id_;
    // An empty cose_key means this credential's own key, so an empty key cannot be embedded this
    // way.
    out += cose_key.empty() ? CosePublicKey() : std::string(cose_key);
  }
  return out;
}

std::string SoftAuthenticator::AttestationObject(std::string_view authenticator_data,
                                                 std::string_view format) {
  // The statement map stays empty whatever format says, so a name other than "none" gives an
  // object without the statement it announces.
  cbor_item_t* map = cbor_new_definite_map(3);
  Require(
      cbor_map_add(map, cbor_pair{.key = cbor_move(cbor_build_stringn("fmt", 3)),
                                  .value = cbor_move(cbor_build_stringn(format.data(), format.size()))}) &&
          cbor_map_add(map, cbor_pair{.key = cbor_move(cbor_build_stringn("attStmt", 7)),
                                      .value = cbor_move(cbor_new_definite_map(0))}) &&
          cbor_map_add(map, cbor_pair{.key = cbor_move(cbor_build_stringn("authData", 8)),
                                      .value = cbor_move(BytesItem(authenticator_data))}),
      "attestation object");
  return Serialize(map);
}

std::string SoftAuthenticator::Sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, and OpenSSL wants a null digest for it.
  const EVP_MD* digest = algorithm_ == webauthn::Algorithm::kEdDsa ? nullptr : EVP_sha256();
  size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The first EVP_DigestSign call has no output buffer and only asks for the largest size.
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, digest, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(ctx, nullptr, &size, in, data.size()) == 1;
  std::string signature(size, '\0');
  ok = ok &&
       EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size, in, data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  Require(ok, "signing");
  // The second call set size to the real length; a DER signature for ES256 is often shorter than
  // the maximum.
  signature.resize(size);
  return signature;
}

std::string SoftAuthenticator::SignAssertion(std::string_view authenticator_data,
                                             std::string_view client_data_json) const {
  // Only the client data is hashed here. Sign treats the joined bytes as its message and, except
  // for Ed25519, hashes them again.
  return Sign(std::string(authenticator_data) + crypto::Sha256(client_data_json));
}

}  // namespace testsupport
