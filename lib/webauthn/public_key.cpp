/*
 * Turns a COSE key map into an OpenSSL public key and verifies signatures with it. FromCose picks
 * a branch by the algorithm label, demands the matching key type and, for the curve keys, the
 * matching curve, and then builds the key through the helpers above it. A helper reports failure
 * as a null key, which FromCose turns into an error, so a PublicKey it returns holds a usable
 * handle. Verifies later picks its digest from the algorithm recorded at that point.
 */
#include "webauthn/public_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "webauthn/cbor_reader.hpp"

namespace webauthn {
namespace {

// COSE_Key labels and values (RFC 9053 and 9052).
constexpr int64_t kLabelKty = 1, kLabelAlg = 3, kLabelCrvOrN = -1, kLabelXOrE = -2, kLabelY = -3;
constexpr int64_t kKtyOkp = 1, kKtyEc2 = 2, kKtyRsa = 3;
constexpr int64_t kCrvP256 = 1, kCrvEd25519 = 6;

err::Result<PublicKey> Refuse(std::string why) {
  return err::Fail(err::Code::kInvalidArgument, "COSE key: " + why);
}

using Key = std::shared_ptr<EVP_PKEY>;
// A null key is fine here: the result tests false, and EVP_PKEY_free ignores null. Callers rely on
// this to hand over an OpenSSL result unchecked.
Key Own(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

// The required integer or byte string under a label.
err::Result<int64_t> IntAt(const CborItem& map, int64_t label) {
  auto item = map.Find(label);
  if (!item) return err::Fail(item.error());
  // Two layers are unwrapped: the lookup itself may fail, which is handled above, or it may
  // succeed and find nothing. An absent item and one that is not an integer end in the same error.
  auto value = *item ? (*item)->Int() : std::nullopt;
  if (!value)
    return err::Fail(err::Code::kInvalidArgument, "COSE key: no integer under " + std::to_string(label));
  return *value;
}
// Works as IntAt does, but the result is a view: it owns nothing, so FromCose uses it while the
// map and the COSE bytes are still alive.
err::Result<std::string_view> BytesAt(const CborItem& map, int64_t label) {
  auto item = map.Find(label);
  if (!item) return err::Fail(item.error());
  auto value = *item ? (*item)->Bytes() : std::nullopt;
  if (!value)
    return err::Fail(err::Code::kInvalidArgument, "COSE key: no bytes under " + std::to_string(label));
  return *value;
}

// Builds a public key of the named type, or null on failure. The builder stays the caller's to
// free; whatever was pushed into it must live until this returns, because the builder holds
// pointers until OSSL_PARAM_BLD_to_param copies the data.
Key FromParams(const char* type, OSSL_PARAM_BLD* build) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  // Reached on success and failure alike; both free functions accept null.
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Own(key);
}

// Whether the key's public part is well formed (an EC point on its curve).
bool PublicPartValid(const Key& key) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_public_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

Key Ec2Key(std::string_view x, std::string_view y) {
  // The uncompressed point form is a 0x04 byte, then x, then y: 1 + 32 + 32 = 65 bytes. It is a
  // named local because the builder refers to its bytes until FromParams has run.
  std::string point = "\x04" + std::string(x) + std::string(y);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return nullptr;
  Key key;
  if (OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1) {
    key = FromParams("EC", build);
  }
  OSSL_PARAM_BLD_free(build);
  // The curve equation is checked explicitly, so coordinates of the right length that lie off the
  // curve also give null.
  if (key && !PublicPartValid(key)) return nullptr;
  return key;
}

Key RsaKey(std::string_view n, std::string_view e) {
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), int(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), int(e.size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  Key key;
  // The null tests must come first, as the BN tests dereference. An even exponent is no RSA
  // exponent, and with an exponent of 1 a signature would simply equal the padded hash and prove
  // nothing.
  if (bn_n != nullptr && bn_e != nullptr && build != nullptr && BN_is_odd(bn_e) && !BN_is_one(bn_e) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn_n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, bn_e) == 1) {
    key = FromParams("RSA", build);
  }
  // The numbers are freed only after FromParams, since the builder refers to them; null is
  // accepted by each of these calls.
  OSSL_PARAM_BLD_free(build);
  BN_free(bn_n);
  BN_free(bn_e);
  return key;
}

}  // namespace

err::Result<PublicKey> PublicKey::FromCose(std::string_view cose) {
  auto map = CborItem::Decode(cose);
  if (!map) return err::Fail(map.error());
  if (!map->IsMap()) return Refuse("not a map");
  auto kty = IntAt(*map, kLabelKty);
  if (!kty) return err::Fail(kty.error());
  auto alg = IntAt(*map, kLabelAlg);
  if (!alg) return err::Fail(alg.error());

  // The algorithm leads and the rest must agree with it: -7 goes on only with key type 2 and curve
  // 1.
  if (*alg == int64_t(Algorithm::kEs256)) {
    if (*kty != kKtyEc2) return Refuse("ES256 needs an EC2 key");
    auto crv = IntAt(*map, kLabelCrvOrN);
    if (!crv) return err::Fail(crv.error());
    if (*crv != kCrvP256) return Refuse("ES256 needs the P-256 curve");
    auto x = BytesAt(*map, kLabelXOrE);
    if (!x) return err::Fail(x.error());
    auto y = BytesAt(*map, kLabelY);
    if (!y) return err::Fail(y.error());
    // The point has no separators, so the total length is not enough: 31 and 33 bytes also add up
    // to 64 but would split in the wrong place.
    if (x->size() != 32 || y->size() != 32) return Refuse("P-256 coordinates are 32 bytes");
    Key key = Ec2Key(*x, *y);
    if (!key) return Refuse("not a point on P-256");
    return PublicKey(key, Algorithm::kEs256);
  }
  if (*alg == int64_t(Algorithm::kEdDsa)) {
    if (*kty != kKtyOkp) return Refuse("EdDSA needs an OKP key");
    auto crv = IntAt(*map, kLabelCrvOrN);
    if (!crv) return err::Fail(crv.error());
    if (*crv != kCrvEd25519) return Refuse("EdDSA needs the Ed25519 curve");
    auto x = BytesAt(*map, kLabelXOrE);
    if (!x) return err::Fail(x.error());
    if (x->size() != 32) return Refuse("an Ed25519 key is 32 bytes");
    Key key = Own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(x->data()), x->size()));
    if (!key) return Refuse("not an Ed25519 key");
    return PublicKey(key, Algorithm::kEdDsa);
  }
  if (*alg == int64_t(Algorithm::kRs256)) {
    if (*kty != kKtyRsa) return Refuse("RS256 needs an RSA key");
    // RSA reuses the labels: -1 holds the modulus where the other types hold the curve, and -2 the
    // exponent where they hold x.
    auto n = BytesAt(*map, kLabelCrvOrN);
    if (!n) return err::Fail(n.error());
    auto e = BytesAt(*map, kLabelXOrE);
    if (!e) return err::Fail(e.error());
    // The usual exponent 65537 takes 3 bytes; the cap of 8 also bounds the cost of each
    // verification.
    if (e->empty() || e->size() > 8) return Refuse("RSA exponent of " + std::to_string(e->size()) + " bytes");
    Key key = RsaKey(*n, *e);
    if (!key) return Refuse("not an RSA key");
    // Measured on the built number, not the byte string: a 257-byte modulus with one leading zero
    // byte and then a set top bit counts as 2048 bits.
    int bits = EVP_PKEY_get_bits(key.get());
    if (bits < 2048 || bits > 4096) return Refuse("RSA modulus of " + std::to_string(bits) + " bits");
    return PublicKey(key, Algorithm::kRs256);
  }
  return Refuse("algorithm " + std::to_string(*alg) + " is not offered");
}

// False covers a wrong signature, a malformed one and an OpenSSL failure alike, so callers cannot
// tell them apart.
bool PublicKey::Verifies(std::string_view data, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  // Ed25519 hashes inside the scheme, so it takes no digest.
  const EVP_MD* digest = algorithm_ == Algorithm::kEdDsa ? nullptr : EVP_sha256();
  // The one-shot EVP_DigestVerify is required for Ed25519, which has no incremental form. It can
  // return negative values on error, hence the comparison with 1 and not a plain truth test.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, key_.get()) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace webauthn
