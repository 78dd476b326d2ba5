// The bytes of server.json through the client's reader, held against the
// reference JSON reader: the file is usable exactly when it is one JSON
// value (blanks around it only, no byte-order mark) that is an object with
// one `url` member holding a string, or an array of exactly one string;
// and the text read is that string. A usable text then goes through the
// address rules, which must not crash either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json_reference.h"
#include "server.h"

namespace {

using json_reference::Value;

std::optional<std::string> expected_url(std::string_view text) {
    auto doc = json_reference::read(text);
    if (!doc) return std::nullopt;
    const Value& root = doc->root;
    const Value* url = nullptr;
    std::size_t count = 0;
    if (root.kind == Value::Kind::Object) {
        for (const auto& [key, value] : root.members) {
            if (key != "url") continue;
            ++count;
            url = &value;
        }
    } else if (root.kind == Value::Kind::Array) {
        count = root.items.size();
        if (count == 1) url = &root.items.front();
    }
    if (count != 1 || url->kind != Value::Kind::String) return std::nullopt;
    return url->text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = tovel_desktop::server::read_saved_url(text);
    if (read != expected_url(text)) std::abort();
    if (read) (void)tovel_desktop::server::normalize_server_address(*read);
    return 0;
}
