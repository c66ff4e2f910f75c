/*
 * Wraps libcbor: Decode first checks the structure with Plausible, then has the library build a
 * tree, whose ownership is shared by the items read out of it. The accessors test the item's type
 * before calling the library's getters and return empty on a mismatch.
 */
#include "webauthn/cbor_reader.hpp"

#include <cbor.h>

#include <limits>
#include <vector>

namespace webauthn {
namespace {

// Limits the containers open at the same time, counting tags and indefinite-length strings too; a
// seventeenth is refused.
constexpr size_t kMaxDepth = 16;

// libcbor allocates the entries a definite array or map declares before it
// reads them, so five bytes could ask for gigabytes. This walk over the
// item's heads refuses, before decoding, a count larger than the bytes left
// could fill, and nesting deeper than WebAuthn ever uses.
bool Plausible(std::string_view b) {
  std::vector<uint64_t> open;  // entries still due per open container; UINT64_MAX: indefinite
  size_t pos = 0;
  // Each pass takes one head, and the walk stops once nothing is open, so bytes after the first
  // item are left for Decode to judge.
  do {
    if (pos >= b.size()) return false;
    uint8_t head = uint8_t(b[pos++]);
    int major = head >> 5, info = head & 31;
    if (head == 0xff) {  // the break that ends an indefinite container
      if (open.empty() || open.back() != UINT64_MAX) return false;
      open.pop_back();
    } else {
      uint64_t value = uint64_t(info);
      if (info >= 24 && info <= 27) {
        // The argument takes 1, 2, 4 or 8 bytes for info 24 to 27: 19 01 00 has info 25, so two
        // bytes give 256.
        size_t n = size_t(1) << (info - 24);
        if (b.size() - pos < n) return false;
        value = 0;
        for (size_t i = 0; i < n; ++i) value = value << 8 | uint8_t(b[pos++]);
      } else if (info >= 28 && info <= 30) {
        return false;
      }
      // An item counts towards its parent as soon as its head is read, before it is pushed as a
      // container itself.
      if (!open.empty() && open.back() != UINT64_MAX) --open.back();
      bool indefinite = info == 31;
      if ((major == 2 || major == 3) && !indefinite) {
        if (value > b.size() - pos) return false;
        pos += size_t(value);
      } else if (major == 4 || major == 5 || major == 6 || indefinite) {
        if (major == 0 || major == 1 || major == 7) return false;
        // A map owes a key and a value per pair: A1 01 02 starts with 2 due, and the two integers
        // bring it to 0.
        uint64_t due = indefinite ? UINT64_MAX : major == 5 ? value * 2 : major == 6 ? 1 : value;
        // value is tested by itself because doubling can wrap: a map of 2^63 pairs would have 0
        // due.
        if (!indefinite && (value > b.size() || due > b.size() - pos)) return false;
        if (open.size() == kMaxDepth) return false;
        open.push_back(due);
      }
    }
    while (!open.empty() && open.back() == 0) open.pop_back();
  } while (!open.empty());
  return true;
}

}  // namespace

err::Result<CborItem> CborItem::Decode(std::string_view bytes, size_t* consumed) {
  if (bytes.empty()) return err::Fail(err::Code::kInvalidArgument, "CBOR: no data");
  if (!Plausible(bytes))
    return err::Fail(err::Code::kInvalidArgument, "CBOR: malformed, truncated or too deep");
  cbor_load_result result{};
  cbor_item_t* raw = cbor_load(reinterpret_cast<cbor_data>(bytes.data()), bytes.size(), &result);
  if (raw == nullptr || result.error.code != CBOR_ERR_NONE) {
    if (raw != nullptr) cbor_decref(&raw);
    return err::Fail(err::Code::kInvalidArgument,
                     "CBOR: malformed or truncated at byte " + std::to_string(result.error.position));
  }
  std::shared_ptr<cbor_item_t> root(raw, [](cbor_item_t* item) { cbor_decref(&item); });
  if (consumed != nullptr) {
    *consumed = result.read;
  } else if (result.read != bytes.size()) {
    return err::Fail(err::Code::kInvalidArgument, "CBOR: bytes after the item");
  }
  return CborItem(root, raw);
}

std::optional<int64_t> CborItem::Int() const {
  if (!cbor_is_int(item_)) return std::nullopt;
  uint64_t raw = cbor_get_int(item_);
  // Larger values fit with neither sign: the largest one allowed, 2^63 - 1, becomes -2^63 when
  // negative.
  if (raw > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  // A negative integer encodes -1 - n.
  return cbor_isa_negint(item_) ? -1 - int64_t(raw) : int64_t(raw);
}

std::optional<std::string_view> CborItem::Bytes() const {
  if (!cbor_isa_bytestring(item_) || !cbor_bytestring_is_definite(item_)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(cbor_bytestring_handle(item_)),
                          cbor_bytestring_length(item_));
}

std::optional<std::string_view> CborItem::Text() const {
  if (!cbor_isa_string(item_) || !cbor_string_is_definite(item_)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(cbor_string_handle(item_)),
                          cbor_string_length(item_));
}

bool CborItem::IsMap() const { return cbor_isa_map(item_); }

template <class Match>
err::Result<std::optional<CborItem>> CborItem::FindWhere(Match match, std::string_view key_text) const {
  if (!cbor_isa_map(item_)) return std::optional<CborItem>();
  std::optional<CborItem> found;
  cbor_pair* pairs = cbor_map_handle(item_);
  for (size_t i = 0, n = cbor_map_size(item_); i < n; ++i) {
    // The scan continues after a match, because only a full pass shows that the key is not
    // repeated.
    if (!match(CborItem(root_, pairs[i].key))) continue;
    if (found) return err::Fail(err::Code::kInvalidArgument, "CBOR: key " + std::string(key_text) + " twice");
    found = CborItem(root_, pairs[i].value);
  }
  return found;
}

err::Result<std::optional<CborItem>> CborItem::Find(int64_t key) const {
  // Int is empty for a key that is not an integer, and an empty optional never equals a number, so
  // text keys are passed over.
  return FindWhere([key](const CborItem& k) { return k.Int() == key; }, std::to_string(key));
}

err::Result<std::optional<CborItem>> CborItem::Find(std::string_view key) const {
  return FindWhere([key](const CborItem& k) { return k.Text() == key; }, key);
}

}  // namespace webauthn
