#pragma once
// The data templates read: JSON values. Their objects keep their members in
// one block, in the order they were set: a page's data is built for every
// request, and a node allocated per member cost more than reading it.
#include <nlohmann/json.hpp>

namespace html {

using Value = nlohmann::ordered_json;

}  // namespace html
