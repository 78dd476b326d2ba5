// Reading command arguments from the JSON a page sent.
#include <simdjson.h>

#include <charconv>
#include <cmath>

#include "core/json_syntax.h"
#include "platform/command.h"
#include "platform/window.h"

namespace platform {

// Large argument texts (a picture as an array of integers) cost most in the
// parser's first-touch of its buffers, so each thread keeps one parser and
// reuses it; commands run one at a time on the UI thread.
struct Invocation::ParsedArgs {
    simdjson::padded_string text;
    simdjson::ondemand::parser* parser = nullptr;
    std::unique_ptr<simdjson::ondemand::parser> own_parser;  // when the thread's is in use
    simdjson::ondemand::document doc;
    std::string parse_error;  // empty when the text could be read
    ~ParsedArgs();
};

namespace {
thread_local simdjson::ondemand::parser thread_parser;
thread_local bool thread_parser_busy = false;
}  // namespace

Invocation::ParsedArgs::~ParsedArgs() {
    if (parser == &thread_parser) thread_parser_busy = false;
}

Invocation::ParsedArgs& Invocation::parsed_args() const {
    if (!parsed_) {
        parsed_ = std::make_shared<ParsedArgs>();
        auto& p = *parsed_;
        // The whole text is checked once, before any argument is read: the
        // reader below finds a value without looking at what lies between
        // values, and a page may send any text at all.
        if (auto fault = json_syntax_error(payload_.json)) {
            p.parse_error = std::move(*fault);
            return p;
        }
        p.text = simdjson::padded_string(payload_.json);
        if (!thread_parser_busy) {
            thread_parser_busy = true;
            p.parser = &thread_parser;
        } else {
            p.own_parser = std::make_unique<simdjson::ondemand::parser>();
            p.parser = p.own_parser.get();
        }
        if (auto error = p.parser->iterate(p.text).get(p.doc)) p.parse_error = simdjson::error_message(error);
    }
    return *parsed_;
}

namespace {

std::string format_float(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, end);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

using simdjson::ondemand::json_type;

// A number as the page wrote it. The text has been checked, so its kind
// shows in its characters: an integer has no point and no exponent.
std::string_view number_token(simdjson::ondemand::value value) {
    std::string_view token = value.raw_json_token();
    return token.substr(0, token.find_first_of(" \t\r\n"));
}

// A minus-signed zero is no integer either: no integer is negative zero, so
// it reads as the floating-point number -0, as "-0.0" does.
bool is_integer_token(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos && token != "-0";
}

// An integer as it reads in 64 bits, or, beyond them, as the page wrote it.
std::string integer_text(simdjson::ondemand::value value, std::string_view token) {
    if (token.front() == '-') {
        std::int64_t i = 0;
        if (!value.get_int64().get(i)) return std::to_string(i);
    } else {
        std::uint64_t u = 0;
        if (!value.get_uint64().get(u)) return std::to_string(u);
    }
    return std::string(token);
}

// The nearest double. The check refused numbers too large for one; the
// rest that simdjson gives up on (exponents of many digits) are read here,
// and what is too small for a double reads as zero.
double float_value(simdjson::ondemand::value value, std::string_view token) {
    double d = 0;
    if (!value.get_double().get(d)) return d;
    if (std::from_chars(token.data(), token.data() + token.size(), d).ec == std::errc()) return d;
    return token.front() == '-' ? -0.0 : 0.0;
}

// How the JSON reader names the value it found.
std::string describe(simdjson::ondemand::value value) {
    json_type type;
    if (value.type().get(type)) return "value";
    switch (type) {
        case json_type::null: return "null";
        case json_type::boolean: {
            bool b = false;
            if (value.get_bool().get(b)) return "value";
            return std::string("boolean `") + (b ? "true" : "false") + "`";
        }
        case json_type::number: {
            const std::string_view token = number_token(value);
            if (is_integer_token(token)) return "integer `" + integer_text(value, token) + "`";
            return "floating point `" + format_float(float_value(value, token)) + "`";
        }
        case json_type::string: {
            std::string_view s;
            if (value.get_string().get(s)) return "value";
            return "string \"" + std::string(s) + "\"";
        }
        case json_type::array: return "sequence";
        case json_type::object: return "map";
    }
    return "value";
}

Error arg_error(const Invocation& call, std::string_view key, const std::string& detail) {
    return Error("invalid args `" + std::string(key) + "` for command `" + call.name() + "`: " + detail);
}

Error bytes_payload_error(const Invocation& call, std::string_view key) {
    return arg_error(call, key,
                     "command " + call.name() + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
}

Error missing_key_error(const Invocation& call, std::string_view key) {
    return arg_error(call, key, "command " + call.name() + " missing required key " + std::string(key));
}

// A text that is not one JSON value fails every argument with the fault
// the check found; a byte payload fails every argument.
Result<void> check_arguments(const Invocation& call, std::string_view key) {
    if (call.payload().is_bytes) return bytes_payload_error(call, key);
    if (const auto& parsed = call.parsed_args(); !parsed.parse_error.empty())
        return arg_error(call, key, parsed.parse_error);
    return success();
}

// The value under `key`, or none when the key is absent (or the arguments
// are not an object). Keys are compared as they read, after unescaping; the
// first of two equal keys counts.
Result<std::optional<simdjson::ondemand::value>> lookup(const Invocation& call, std::string_view key) {
    auto& parsed = call.parsed_args();
    parsed.doc.rewind();
    simdjson::ondemand::object object;
    if (parsed.doc.get_object().get(object)) return std::optional<simdjson::ondemand::value>{};
    for (auto entry : object) {
        simdjson::ondemand::field field;
        std::string_view name;
        if (auto error = std::move(entry).get(field)) return arg_error(call, key, simdjson::error_message(error));
        if (auto error = field.unescaped_key().get(name)) return arg_error(call, key, simdjson::error_message(error));
        if (name == key) return std::optional<simdjson::ondemand::value>{field.value()};
    }
    return std::optional<simdjson::ondemand::value>{};
}

bool is_integer(simdjson::ondemand::value value) {
    json_type type;
    return !value.type().get(type) && type == json_type::number && is_integer_token(number_token(value));
}

}  // namespace

template <>
Result<std::string> read_command_argument<std::string>(const Invocation& call, std::string_view key) {
    if (auto checked = check_arguments(call, key); !checked) return checked.take_error();
    if (call.payload().byte_arrays.contains(std::string(key)))
        return arg_error(call, key, "invalid type: sequence, expected a string");
    auto value = lookup(call, key);
    if (!value) return value.take_error();
    if (!*value) return missing_key_error(call, key);
    std::string_view text;
    if ((*value)->get_string().get(text))
        return arg_error(call, key, "invalid type: " + describe(**value) + ", expected a string");
    return std::string(text);
}

template <>
Result<std::uint32_t> read_command_argument<std::uint32_t>(const Invocation& call, std::string_view key) {
    if (auto checked = check_arguments(call, key); !checked) return checked.take_error();
    if (call.payload().byte_arrays.contains(std::string(key)))
        return arg_error(call, key, "invalid type: sequence, expected u32");
    auto value = lookup(call, key);
    if (!value) return value.take_error();
    if (!*value) return missing_key_error(call, key);
    auto element = **value;
    if (!is_integer(element)) return arg_error(call, key, "invalid type: " + describe(element) + ", expected u32");
    std::uint64_t n = 0;
    if (!element.get_uint64().get(n) && n <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(n);
    return arg_error(call, key, "invalid value: " + describe(element) + ", expected u32");
}

template <>
Result<std::optional<std::vector<std::uint8_t>>> read_command_argument<std::optional<std::vector<std::uint8_t>>>(
    const Invocation& call, std::string_view key) {
    if (auto checked = check_arguments(call, key); !checked) return checked.take_error();
    if (auto it = call.payload().byte_arrays.find(std::string(key)); it != call.payload().byte_arrays.end())
        return std::optional<std::vector<std::uint8_t>>(it->second);
    auto value = lookup(call, key);
    if (!value) return value.take_error();
    bool null = false;
    if (*value && (*value)->is_null().get(null))
        return arg_error(call, key, "invalid type: " + describe(**value) + ", expected a sequence");
    if (!*value || null) return std::optional<std::vector<std::uint8_t>>{};
    simdjson::ondemand::array array;
    if ((*value)->get_array().get(array))
        return arg_error(call, key, "invalid type: " + describe(**value) + ", expected a sequence");
    std::vector<std::uint8_t> bytes;
    // Each element takes at least two characters ("0,").
    bytes.reserve(call.payload().json.size() / 2);
    for (auto item : array) {
        simdjson::ondemand::value element;
        if (auto error = item.get(element)) return arg_error(call, key, simdjson::error_message(error));
        std::uint64_t n = 0;
        // The fast road: a small unsigned integer.
        if (!element.get_uint64().get(n) && n <= 255) {
            bytes.push_back(static_cast<std::uint8_t>(n));
            continue;
        }
        if (is_integer(element)) return arg_error(call, key, "invalid value: " + describe(element) + ", expected u8");
        return arg_error(call, key, "invalid type: " + describe(element) + ", expected u8");
    }
    bytes.shrink_to_fit();
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

Result<Window> read_calling_window(const Invocation& call) {
    if (call.webview_label() != call.window_label())
        return Error("the calling webview `" + call.webview_label() + "` is not the only webview of window `" +
                     call.window_label() + "`");
    return Window(call.app(), call.window_label());
}

}  // namespace platform
