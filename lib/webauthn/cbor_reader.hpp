#pragma once
// Reading CBOR (RFC 8949) the way WebAuthn writes it, over libcbor: one item
// decoded from the front of a buffer, maps looked up by integer or text key,
// definite-length strings only. Every failure is an invalid argument.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

struct cbor_item_t;

namespace webauthn {

// A decoded item that owns its tree; items read out of it borrow from it.
class CborItem {
 public:
  // Decodes the first item of bytes. consumed receives how many bytes it took,
  // so a caller can tell what follows; without it, trailing bytes are refused.
  static err::Result<CborItem> Decode(std::string_view bytes, size_t* consumed = nullptr);

  // Views into the tree: empty when the item is not of that kind (or is an
  // indefinite-length string, which WebAuthn never sends).
  std::optional<int64_t> Int() const;
  std::optional<std::string_view> Bytes() const;
  std::optional<std::string_view> Text() const;
  bool IsMap() const;

  // The value under a key of a map; an error when the key appears twice.
  // Empty when it is absent or this is not a map.
  err::Result<std::optional<CborItem>> Find(int64_t key) const;
  err::Result<std::optional<CborItem>> Find(std::string_view key) const;

 private:
  CborItem(std::shared_ptr<cbor_item_t> root, cbor_item_t* item) : root_(std::move(root)), item_(item) {}
  template <class Match>
  err::Result<std::optional<CborItem>> FindWhere(Match match, std::string_view key_text) const;

  std::shared_ptr<cbor_item_t> root_;  // keeps the whole tree alive
  cbor_item_t* item_;
};

}  // namespace webauthn
