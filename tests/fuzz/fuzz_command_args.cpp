// Any text a page may send as a call's arguments, through the command
// argument reader in the commands' own read sequences. Besides a crash, a
// sanitizer report or an exception leaving a read, these are findings:
// - a text the syntax check refuses must fail every read with the check's
//   own description of the fault;
// - the syntax check and simdjson's tree parser must agree on what is one
//   JSON value (only the tree parser refuses integers beyond 64 bits, only
//   the check refuses nesting beyond its limit);
// - on a well-formed text every refusal is one of the reader's own texts,
//   and it names the value it found;
// - reading the same keys again gives the same answers.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_syntax.h"
#include "platform/command.h"

namespace {

using Bytes = std::optional<std::vector<std::uint8_t>>;

enum class Kind { Text, U32, Bytes };

struct Read {
    Kind kind;
    const char* key;
};

struct Sequence {
    const char* command;
    std::vector<Read> reads;
};

// What the commands read, in their order.
const std::vector<Sequence>& sequences() {
    static const std::vector<Sequence> all = {
        {"notify", {{Kind::Text, "title"}, {Kind::Text, "body"}, {Kind::Bytes, "image"}}},
        {"set_badge", {{Kind::U32, "count"}, {Kind::Bytes, "overlay"}}},
        {"connect", {{Kind::Text, "url"}}},
        {"open_privacy_settings", {{Kind::Text, "kind"}}},
    };
    return all;
}

// A read's answer as text: "ok " and the value, or the refusal.
struct Answer {
    bool ok;
    std::string text;
    bool operator==(const Answer&) const = default;
};

Answer read(const platform::Invocation& call, Read r) {
    switch (r.kind) {
        case Kind::Text: {
            auto v = platform::read_command_argument<std::string>(call, r.key);
            return v ? Answer{true, v.value()} : Answer{false, v.error().message};
        }
        case Kind::U32: {
            auto v = platform::read_command_argument<std::uint32_t>(call, r.key);
            return v ? Answer{true, std::to_string(v.value())} : Answer{false, v.error().message};
        }
        case Kind::Bytes: {
            auto v = platform::read_command_argument<Bytes>(call, r.key);
            if (!v) return {false, v.error().message};
            if (!v.value()) return {true, "none"};
            return {true, std::string(v.value()->begin(), v.value()->end())};
        }
    }
    __builtin_trap();
}

platform::Invocation call_with(const char* command, std::string_view text) {
    platform::CommandPayload payload;
    payload.json = std::string(text);
    return platform::Invocation(platform::App(nullptr), command, std::move(payload), "main", "main",
                                "http://tovel.localhost/", nullptr);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void check_refusal(const Answer& answer, const std::string& prefix, const std::optional<std::string>& fault) {
    if (answer.ok) {
        if (fault) __builtin_trap();  // a malformed text read as if it were fine
        return;
    }
    if (answer.text.rfind(prefix, 0) != 0) __builtin_trap();
    const std::string_view detail = std::string_view(answer.text).substr(prefix.size());
    if (fault) {
        if (detail != *fault) __builtin_trap();
        return;
    }
    const bool own_text = contains(detail, " missing required key ") || detail.rfind("invalid type: ", 0) == 0 ||
                          detail.rfind("invalid value: ", 0) == 0;
    if (!own_text) __builtin_trap();
    // "value" and "number" are what the reader says when it cannot tell.
    for (std::string_view vague :
         {"invalid type: value,", "invalid type: number,", "invalid value: value,", "invalid value: number,"})
        if (detail.rfind(vague, 0) == 0) __builtin_trap();
}

void check_agreement(std::string_view text, const std::optional<std::string>& fault) {
    static simdjson::dom::parser tree;
    const auto error = tree.parse(text.data(), text.size()).error();
    if (!fault && error && error != simdjson::NUMBER_ERROR) __builtin_trap();
    if (fault && !error && fault->rfind("recursion limit exceeded", 0) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> fault = platform::json_syntax_error(text);
    check_agreement(text, fault);
    for (const auto& sequence : sequences()) {
        const std::string prefix_end = std::string("` for command `") + sequence.command + "`: ";
        // As the command reads: up to the first refusal.
        {
            auto call = call_with(sequence.command, text);
            for (const Read& r : sequence.reads) {
                Answer answer = read(call, r);
                check_refusal(answer, std::string("invalid args `") + r.key + prefix_end, fault);
                if (!answer.ok) break;
            }
        }
        // Every read, also after a refusal, then all of them again.
        auto call = call_with(sequence.command, text);
        std::vector<Answer> first;
        for (const Read& r : sequence.reads) first.push_back(read(call, r));
        for (std::size_t i = 0; i < sequence.reads.size(); ++i) {
            const Read& r = sequence.reads[i];
            check_refusal(first[i], std::string("invalid args `") + r.key + prefix_end, fault);
            if (!(read(call, r) == first[i])) __builtin_trap();
        }
    }
    return 0;
}
