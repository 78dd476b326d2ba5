// Bytes as a deep-link payload and as a login-return URL, through the
// client's readers, held against reference readers: the payload is used
// exactly when it is one JSON array of strings that all parse as URLs, and
// gives those URLs in order; a URL is a login return exactly when its
// scheme is "tovel", its host "auth", and the last "code" and "state" of its
// query, decoded byte by byte, are 16 to 128 letters, digits, "-" or "_".
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handoff.h"
#include "json_reference.h"

namespace {

namespace url = platform::url;
using json_reference::Value;

[[noreturn]] void finding() { std::abort(); }

std::optional<std::vector<std::string>> expected_payload(std::string_view payload) {
    auto doc = json_reference::read(payload);
    if (!doc || doc->root.kind != Value::Kind::Array) return std::nullopt;
    std::vector<std::string> hrefs;
    for (const auto& item : doc->root.items) {
        if (item.kind != Value::Kind::String) return std::nullopt;
        auto parsed = url::parse_url(item.text);
        if (!parsed) return std::nullopt;
        hrefs.push_back(parsed->href());
    }
    return hrefs;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a blank and "%" with two hexadecimal digits that byte; bytes that
// are not ASCII never make a token, so they need no UTF-8 repair here.
std::string form_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool token(const std::string& s) {
    if (s.size() < 16 || s.size() > 128) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return false;
    return true;
}

std::optional<tovel_desktop::LoginReturn> expected_return(const url::Url& u) {
    if (u.scheme != "tovel" || url::url_host(u) != std::optional<std::string>("auth")) return std::nullopt;
    std::optional<std::string> code, state;
    if (auto query = url::url_query(u)) {
        std::size_t start = 0;
        while (start <= query->size()) {
            std::size_t end = query->find('&', start);
            if (end == std::string::npos) end = query->size();
            std::string_view piece = std::string_view(*query).substr(start, end - start);
            if (!piece.empty()) {
                auto eq = piece.find('=');
                std::string key = form_decoded(piece.substr(0, eq));
                std::string value = eq == std::string_view::npos ? "" : form_decoded(piece.substr(eq + 1));
                if (key == "code") code = value;
                if (key == "state") state = value;
            }
            start = end + 1;
        }
    }
    if (!code || !state || !token(*code) || !token(*state)) return std::nullopt;
    return tovel_desktop::LoginReturn{*code, *state};
}

void check_return(const url::Url& u) {
    auto read = tovel_desktop::read_login_return(u);
    auto expected = expected_return(u);
    if (read.has_value() != expected.has_value()) finding();
    if (read && (read->code != expected->code || read->state != expected->state)) finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto urls = tovel_desktop::read_deep_link_payload(input);
    auto expected = expected_payload(input);
    if (urls.has_value() != expected.has_value()) finding();
    if (urls) {
        if (urls->size() != expected->size()) finding();
        for (std::size_t i = 0; i < urls->size(); ++i) {
            if ((*urls)[i].href() != (*expected)[i]) finding();
            check_return((*urls)[i]);
        }
    }
    if (auto u = url::parse_url(input)) check_return(*u);
    return 0;
}
