#include "conformance_data.h"

#include <simdjson.h>

#include <cstdio>
#include <stdexcept>

namespace tovel_test {

// Returns nullptr both when the member is absent and when it holds null or a boolean, so callers
// cannot tell those cases apart.
const std::string* JsonEntry::string_field(const std::string& name) const {
    const auto it = fields.find(name);
    if (it == fields.end()) return nullptr;
    return std::get_if<std::string>(&it->second);
}

// True only for a real JSON true; the string "true", null or a missing member all give false.
bool JsonEntry::is_true(const std::string& name) const {
    const auto it = fields.find(name);
    return it != fields.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}

namespace {

// Encodes one code point in 1 to 4 bytes by range. For example, U+00E9 gives 0xC0|3 = 0xC3 and
// then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// simdjson refuses strings with a lone UTF-16 surrogate escape. A JavaScript
// harness hands such a string to the URL parser as a USVString, in which the
// lone surrogate becomes U+FFFD; this decoder does the same.
std::string decode_json_string_token(std::string_view token) {
    while (!token.empty() && token.back() != '"') token.remove_suffix(1);
    if (token.size() < 2 || token.front() != '"') throw std::runtime_error("not a JSON string token");
    token = token.substr(1, token.size() - 2);
    std::string out;
    // Reads exactly four hex digits of either case at `at`; returns nullopt if fewer than four
    // characters remain or any is not hex.
    const auto hex4 = [&](std::size_t at) -> std::optional<char32_t> {
        if (at + 4 > token.size()) return std::nullopt;
        char32_t value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char c = token[i];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<char32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    };
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '\\') {
            // Bytes that are not escapes are copied unchanged, so raw UTF-8 in the file passes
            // straight through.
            out.push_back(token[i]);
            continue;
        }
        if (++i >= token.size()) throw std::runtime_error("truncated escape");
        switch (token[i]) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                const std::optional<char32_t> unit = hex4(i + 1);
                if (!unit) throw std::runtime_error("bad \\u escape");
                i += 4;
                char32_t cp = *unit;
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < token.size() && token[i + 1] == '\\' &&
                    token[i + 2] == 'u') {
                    const std::optional<char32_t> low = hex4(i + 3);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                        // Skips the six characters of the second escape. If the next escape was
                        // not a low surrogate, i is left alone and that escape is decoded by
                        // itself in the next pass.
                        i += 6;
                    }
                }
                // Any surrogate still unpaired, high or low, becomes U+FFFD, the same result as a
                // USVString conversion.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                append_utf8(out, cp);
                break;
            }
            default:
                throw std::runtime_error("bad escape");
        }
    }
    return out;
}

// Numbers, arrays and objects map to monostate just as null does, since JsonScalar has no other
// alternatives.
JsonScalar read_scalar(simdjson::ondemand::value value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) throw std::runtime_error("unreadable value");
    switch (type) {
        case simdjson::ondemand::json_type::null:
            return std::monostate{};
        case simdjson::ondemand::json_type::boolean: {
            bool b = false;
            if (value.get_bool().get(b)) throw std::runtime_error("bad boolean");
            return b;
        }
        case simdjson::ondemand::json_type::string: {
            std::string_view text;
            // get returns a nonzero error code on failure. simdjson's own decoding is used when it
            // succeeds, and only a refused string falls back to the raw token.
            if (!value.get_string().get(text)) return std::string(text);
            return decode_json_string_token(value.raw_json_token());
        }
        default:
            return std::monostate{};
    }
}

}  // namespace

std::vector<JsonEntry> read_json_entries(const std::string& path) {
    simdjson::padded_string json;
    // padded_string gives simdjson the padding after the text that its parser needs.
    if (simdjson::padded_string::load(path).get(json)) throw std::runtime_error("cannot read " + path);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    if (parser.iterate(json).get(document)) throw std::runtime_error("not JSON: " + path);
    simdjson::ondemand::array array;
    if (document.get_array().get(array)) throw std::runtime_error("not a JSON array: " + path);

    std::vector<JsonEntry> entries;
    // index counts every element, skipped comment strings included. In ["note", {...}] the object
    // gets index 1, its real position in the file.
    std::size_t index = 0;
    for (auto element_result : array) {
        simdjson::ondemand::value element;
        if (std::move(element_result).get(element)) throw std::runtime_error("bad element in " + path);
        simdjson::ondemand::json_type type;
        if (element.type().get(type)) throw std::runtime_error("bad element in " + path);
        if (type == simdjson::ondemand::json_type::object) {
            JsonEntry entry;
            entry.index = index;
            simdjson::ondemand::object object;
            if (element.get_object().get(object)) throw std::runtime_error("bad object in " + path);
            for (auto field_result : object) {
                simdjson::ondemand::field field;
                if (std::move(field_result).get(field)) throw std::runtime_error("bad member in " + path);
                std::string_view key;
                if (field.unescaped_key().get(key)) throw std::runtime_error("bad key in " + path);
                std::string name(key);
                // Keys are unescaped before use, and a key repeated in one object keeps its last
                // value.
                entry.fields[name] = read_scalar(field.value());
            }
            entries.push_back(std::move(entry));
        }
        ++index;
    }
    return entries;
}

std::string escape_for_display(const std::string& utf8) {
    std::string out;
    std::size_t i = 0;
    // Decodes the length from the lead byte alone and does not check the continuation bytes. A
    // lone continuation byte such as 0x80 falls through as a single-byte value.
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = b;
        std::size_t length = 1;
        if (b >= 0xF0) {
            length = 4;
            cp = b & 0x07;
        } else if (b >= 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if (b >= 0xC0) {
            length = 2;
            cp = b & 0x1F;
        }
        // A sequence that would run past the end is cut to its lead byte alone, so the loop never
        // reads out of range.
        if (i + length > utf8.size()) length = 1;
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        char buffer[16];
        if (cp >= 0x20 && cp < 0x7F && cp != '\\') {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(cp));
            out.append(buffer);
        } else {
            // Code points above U+FFFF take an upper-case \U and six hex digits; U+1F600 becomes
            // \U01F600.
            std::snprintf(buffer, sizeof buffer, "\\U%06X", static_cast<unsigned>(cp));
            out.append(buffer);
        }
    }
    return out;
}

}  // namespace tovel_test
