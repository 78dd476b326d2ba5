// Reads the web-platform-tests JSON files into plain records.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovel_test {

// A member value as these files use them: null, a boolean or a string.
using JsonScalar = std::variant<std::monostate, bool, std::string>;

struct JsonEntry {
    std::size_t index = 0;  // position in the top-level array
    std::map<std::string, JsonScalar> fields;

    const std::string* string_field(const std::string& name) const;
    bool is_true(const std::string& name) const;
};

// The object entries of a top-level JSON array (comment strings skipped).
// Nested values are not used by the URL files and are left out. Throws
// std::runtime_error naming the file when it cannot be read.
std::vector<JsonEntry> read_json_entries(const std::string& path);

// A JSON-style escaped form of a string (\uXXXX for everything outside
// printable ASCII), for messages and for the expected-failures list.
std::string escape_for_display(const std::string& utf8);

}  // namespace tovel_test
