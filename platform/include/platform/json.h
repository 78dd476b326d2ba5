// Compact JSON writing: the framework's results and the program's files are
// written with fixed key orders, so a small writer serves.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as a JSON string literal with the standard escapes (control
// characters as \u00XX, the two-character forms where JSON has them).
std::string json_quote(std::string_view text);

// The JSON array of `items`, each written by `item_json`.
template <typename Items, typename ItemJson>
std::string json_array(const Items& items, ItemJson item_json) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        out += item_json(item);
    }
    out += ']';
    return out;
}

}  // namespace platform
