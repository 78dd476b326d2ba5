// tovel-url-probe: reads JSON lines from standard input and answers each
// with one compact JSON line.
//
//   {"input": "...", "base": "..."}                 -> the URL getters, or {"failure": true}
//   {"pattern": "...", "baseURL": "...", "input": "..."} -> {"match": true|false} or {"error": "..."}
//
// "base" and "baseURL" are optional (null counts as absent). A line that is
// not a JSON object of one of these shapes answers {"error": "..."}.
#include <simdjson.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/pattern/urlpattern.h"
#include "platform/url/url.h"

namespace {

namespace url = platform::url;
namespace urlpattern = platform::urlpattern;

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The cast keeps bytes of 0x80 and above from reading as negative where char is signed,
        // which would wrongly send them down the control-character branch.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
            out += buffer;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string error_answer(std::string_view message) { return "{\"error\":" + json_string(message) + "}"; }

// A member that must be a string when present; null counts as absent.
struct Member {
    std::optional<std::string> value;
    bool wrong_type = false;
};

Member string_member(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::element element;
    // A lookup failure means the key is not in the object, and it is treated the same as an
    // explicit null.
    if (object.at_key(key).get(element) != simdjson::SUCCESS || element.is_null()) return {};
    std::string_view text;
    if (element.get_string().get(text) != simdjson::SUCCESS) return {std::nullopt, true};
    return {std::string(text), false};
}

// Parses the base first when it is given, so an unparsable base answers failure without the input
// ever being parsed.
std::string url_answer(const std::string& input, const std::optional<std::string>& base_text) {
    std::optional<url::Url> base;
    if (base_text) {
        auto parsed_base = url::parse(*base_text);
        if (!std::holds_alternative<url::Url>(parsed_base)) return "{\"failure\":true}";
        base = std::get<url::Url>(std::move(parsed_base));
    }
    // The pointer refers to the local base, which outlives this parse call.
    auto parsed = url::parse(input, base ? &*base : nullptr);
    if (!std::holds_alternative<url::Url>(parsed)) return "{\"failure\":true}";
    const url::Url& u = std::get<url::Url>(parsed);
    // Builds the getter object by string concatenation, so member order is fixed and every value
    // passes through json_string.
    return "{\"href\":" + json_string(u.href()) + ",\"origin\":" + json_string(url::serialize_origin(url::url_origin(u))) +
           ",\"protocol\":" + json_string(u.protocol()) + ",\"username\":" + json_string(u.username) +
           ",\"password\":" + json_string(u.password) + ",\"host\":" + json_string(u.host_and_port()) +
           ",\"hostname\":" + json_string(u.hostname()) + ",\"port\":" + json_string(u.port_text()) +
           ",\"pathname\":" + json_string(u.pathname()) + ",\"search\":" + json_string(u.search()) +
           ",\"hash\":" + json_string(u.hash()) + "}";
}

std::string pattern_answer(const std::string& pattern, const std::optional<std::string>& base_url,
                           const std::string& input) {
    auto created = urlpattern::UrlPattern::create(pattern, base_url);
    // Creating the pattern and testing the input can each fail with a PatternError, and both
    // failures report only its message.
    if (auto* error = std::get_if<urlpattern::PatternError>(&created)) return error_answer(error->message);
    auto matched = std::get<urlpattern::UrlPattern>(created).test(input);
    if (auto* error = std::get_if<urlpattern::PatternError>(&matched)) return error_answer(error->message);
    return std::get<bool>(matched) ? "{\"match\":true}" : "{\"match\":false}";
}

std::string answer(simdjson::dom::parser& parser, const std::string& line) {
    simdjson::dom::element document;
    // The parsed document refers into the parser's storage, so each element is used only before
    // the next parse call on the reused parser.
    if (auto error = parser.parse(line).get(document); error != simdjson::SUCCESS) {
        return error_answer(std::string("not valid JSON: ") + simdjson::error_message(error));
    }
    simdjson::dom::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) return error_answer("expected a JSON object");
    const Member pattern = string_member(object, "pattern");
    const Member input = string_member(object, "input");
    // Type errors are reported before a missing input, so a line with a numeric "pattern" and no
    // "input" gets the type message.
    if (pattern.wrong_type || input.wrong_type) return error_answer("\"pattern\" and \"input\" must be strings");
    if (!input.value) return error_answer("missing \"input\"");
    // Any string "pattern" selects the pattern shape, and a "base" member is then ignored;
    // otherwise "baseURL" is ignored.
    if (pattern.value) {
        const Member base_url = string_member(object, "baseURL");
        if (base_url.wrong_type) return error_answer("\"baseURL\" must be a string");
        return pattern_answer(*pattern.value, base_url.value, *input.value);
    }
    const Member base = string_member(object, "base");
    if (base.wrong_type) return error_answer("\"base\" must be a string");
    return url_answer(*input.value, base.value);
}

}  // namespace

int main() {
    simdjson::dom::parser parser;
    std::string line;
    // Each input line, empty ones included, gets exactly one answer line, flushed at once so a
    // process reading replies line by line is not blocked; the loop ends only at end of input.
    while (std::getline(std::cin, line)) {
        std::cout << answer(parser, line) << '\n' << std::flush;
    }
    return 0;
}
