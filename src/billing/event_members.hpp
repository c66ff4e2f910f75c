#pragma once
// The members of a webhook event, and of its `data`, whose JSON types both
// decodings check: a member present and not null must have its type.
#include <string_view>

namespace stripe {

enum class JsonKind { String, Integer, Boolean, Object };

struct TypedMember {
  std::string_view name;
  JsonKind kind;
};

inline constexpr TypedMember kEventMembers[] = {
    {"id", JsonKind::String},        {"object", JsonKind::String},
    {"account", JsonKind::String},   {"api_version", JsonKind::String},
    {"type", JsonKind::String},      {"created", JsonKind::Integer},
    {"livemode", JsonKind::Boolean}, {"pending_webhooks", JsonKind::Integer},
    {"data", JsonKind::Object},
};
inline constexpr TypedMember kEventDataMembers[] = {{"previous_attributes", JsonKind::Object}};

}  // namespace stripe
