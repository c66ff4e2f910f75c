/*
 * Makes the random text that mailed links carry, checks that text coming back has the same shape,
 * and turns it into the hash it is looked up by.
 */
#include "store/link_tokens.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "store/errors.hpp"

namespace store {
namespace {

constexpr std::size_t kTokenBytes = 32;
// 32 bytes are 256 bits; at 6 bits a character, 42 characters hold 252 and a 43rd holds the last
// 4.
constexpr std::size_t kTokenLength = 43;  // unpadded base64url of kTokenBytes

}  // namespace

err::Result<std::string> NewLinkToken() {
  auto bytes = crypto::RandomBytes(kTokenBytes);
  if (!bytes) return Logged(bytes.error());
  return crypto::EncodeBase64UrlNoPad(*bytes);
}

bool IsLinkToken(std::string_view token) {
  return token.size() == kTokenLength && std::ranges::all_of(token, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
         });
}

// Hashes the token's text, not the bytes it encodes, so nothing has to decode it first.
std::string LinkTokenHash(std::string_view token) { return crypto::EncodeHex(crypto::Sha256(token)); }

}  // namespace store
