#include "server.h"

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "build_settings.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/services.h"

namespace tovel_desktop::server {
namespace {

using platform::url::Url;

// --- Trimming -------------------------------------------------------------

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The UTF-8 sequence that starts at `at`, or none when it is not a valid one
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::optional<Decoded> decode_at(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t cp;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (s.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(at + i))) return std::nullopt;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

// The last code point when the text ends in a valid UTF-8 sequence.
std::optional<Decoded> decode_last(std::string_view s) {
    for (std::size_t length = 1; length <= 4 && length <= s.size(); ++length) {
        std::size_t at = s.size() - length;
        if (is_continuation(static_cast<unsigned char>(s[at]))) continue;
        auto d = decode_at(s, at);
        if (d && d->length == length) return d;
        return std::nullopt;
    }
    return std::nullopt;
}

// Bytes that are not valid UTF-8 are not white space, so trimming stops at
// them.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        auto d = decode_at(s, 0);
        if (!d || !is_white_space(d->code_point)) break;
        s.remove_prefix(d->length);
    }
    while (!s.empty()) {
        auto d = decode_last(s);
        if (!d || !is_white_space(d->code_point)) break;
        s.remove_suffix(d->length);
    }
    return s;
}

// --- Reading server.json --------------------------------------------------

bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// simdjson refuses numbers beyond the range of a double or a 64-bit integer,
// which JSON itself allows, and the members beside `url` may hold any valid
// JSON. Their values are never used, so every number that follows JSON's
// grammar is read as 0; anything else is left for simdjson to refuse. `url`
// must be a string, so this never changes which files are usable.
std::string with_numbers_as_zero(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text.substr(i, j - i));
            i = j;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i;
            while (j < text.size() && std::string_view("0123456789+-.eE").find(text[j]) != std::string_view::npos) ++j;
            auto token = text.substr(i, j - i);
            if (is_json_number(token)) {
                out += '0';
            } else {
                out.append(token);
            }
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

// simdjson already refuses a byte-order mark, any text after the value and
// white space other than blanks, tabs and line breaks; it accepts repeated
// keys, so those are counted here.
std::optional<std::string> read_saved_url(std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    const std::string json = with_numbers_as_zero(text);
    // An empty or blank file holds no value.
    if (json.find_first_not_of(" \t\n\r") == std::string::npos) return std::nullopt;

    simdjson::dom::parser parser;
    // Nesting cannot go deeper than half the length; the default limit
    // would refuse valid files that nest further.
    if (parser.allocate(json.size(), json.size() / 2 + 1) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::element root;
    if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS) return std::nullopt;

    std::optional<simdjson::dom::element> url;
    std::size_t count = 0;
    if (simdjson::dom::object object; root.get_object().get(object) == simdjson::SUCCESS) {
        for (auto field : object) {
            if (field.key != "url") continue;
            ++count;
            url = field.value;
        }
    } else if (simdjson::dom::array array; root.get_array().get(array) == simdjson::SUCCESS) {
        for (auto element : array) {
            ++count;
            url = element;
        }
    } else {
        return std::nullopt;
    }
    std::string_view value;
    if (count != 1 || url->get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return std::string(value);
}

// --- Address rules --------------------------------------------------------

AddressResult normalize_server_address(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::string(kEnterAddress);

    // Any "://", even one in a query, counts as a written scheme.
    std::string candidate(trimmed);
    if (trimmed.find("://") == std::string_view::npos) candidate.insert(0, "https://");

    auto parsed = platform::url::parse_url(candidate);
    if (!parsed) return std::string(kNotAWebAddress);
    const auto host = platform::url::url_host(*parsed);
    if (!host) return std::string(kNotAWebAddress);

    // The parser has rewritten the host already (LOCALHOST, 127.1 and the
    // long IPv6 form arrive here in these forms), so bytes are compared.
    const bool local = *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]";
    if (parsed->scheme == "http") {
        if (!local) return std::string(kHttpOnlyForLocalhost);
    } else if (parsed->scheme != "https") {
        return std::string(kUseHttps);
    }

    if (!platform::url::url_username(*parsed).empty() || platform::url::url_password(*parsed))
        return std::string(kNoCredentials);

    auto reparsed = platform::url::parse(platform::url::serialize_origin(platform::url::url_origin(*parsed)));
    if (auto* error = std::get_if<platform::url::ParseError>(&reparsed)) return std::move(error->message);
    return std::get<Url>(std::move(reparsed));
}

std::optional<Url> default_server() { return default_server(build::kDefaultServerAddress); }

std::optional<Url> default_server(std::string_view address) {
    auto result = normalize_server_address(address);
    if (auto* url = std::get_if<Url>(&result)) return std::move(*url);
    return std::nullopt;
}

std::vector<Url> legacy_servers() { return legacy_servers(build::kLegacyServers); }

std::vector<Url> legacy_servers(std::string_view addresses) {
    std::vector<Url> out;
    for (;;) {
        const auto comma = addresses.find(',');
        auto result = normalize_server_address(addresses.substr(0, comma));
        if (auto* url = std::get_if<Url>(&result)) out.push_back(std::move(*url));
        if (comma == std::string_view::npos) break;
        addresses.remove_prefix(comma + 1);
    }
    return out;
}

bool same_origin(const Url& a, const Url& b) {
    return platform::url::same_origin(platform::url::url_origin(a), platform::url::url_origin(b));
}

// --- The remembered server -------------------------------------------------

std::optional<std::filesystem::path> server_file_path(const platform::App& app) {
    auto folder = platform::resolve_app_config_dir(app);
    if (!folder) return std::nullopt;
    return *folder / "server.json";
}

std::optional<Url> load_saved_server(const platform::App& app) {
    return load_saved_server(app, build::kDefaultServerAddress, build::kLegacyServers);
}

std::optional<Url> load_saved_server(const platform::App& app, std::string_view default_address,
                                     std::string_view legacy_addresses) {
    // Every problem with the file is silent: the client then runs with the
    // default server and leaves the file as it is.
    auto saved = [&]() -> std::optional<Url> {
        auto path = server_file_path(app);
        if (!path) return std::nullopt;
        auto bytes = platform::read_file(*path);
        if (!bytes) return std::nullopt;
        auto text = read_saved_url(*bytes);
        if (!text) return std::nullopt;
        auto result = normalize_server_address(*text);
        if (auto* url = std::get_if<Url>(&result)) return std::move(*url);
        return std::nullopt;
    }();
    if (!saved) return default_server(default_address);

    const auto retired = legacy_servers(legacy_addresses);
    auto fallback = default_server(default_address);
    if (!fallback) return saved;
    for (const auto& old : retired) {
        // A default that is itself a retired address would otherwise be
        // rewritten with itself at every start.
        if (same_origin(old, *saved) && !same_origin(old, *fallback)) {
            // A failed write is repeated by the next load.
            (void)store_server(app, fallback);
            return fallback;
        }
    }
    return saved;
}

platform::Result<void> store_server(const platform::App& app, const std::optional<Url>& address) {
    auto path = server_file_path(app);
    if (!path) return platform::Error(std::string(kNoConfigFolder));
    if (!address) return platform::remove_file(*path);

    if (auto folder = path->parent_path(); !folder.empty()) {
        auto made = platform::create_dir_all(folder);
        if (!made) return made;
    }
    return platform::write_file_atomic(*path, "{\"url\":" + platform::json_quote(address->href()) + "}");
}

}  // namespace tovel_desktop::server
