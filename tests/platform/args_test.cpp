// Reading command arguments: the values a page may send and the exact texts
// with which everything else is refused.
#include <gtest/gtest.h>

#include "platform/command.h"
#include "platform/window.h"

namespace {

using Bytes = std::optional<std::vector<std::uint8_t>>;

// Builds an Invocation for the given command whose payload holds only JSON text, with no byte
// arrays and no bytes flag. The App is made from nullptr, the fourth and fifth labels are both
// "main", and the URL is a page address. Every argument test goes through here, so the rows differ
// only in command name and payload text.
platform::Invocation call_with(std::string command, std::string json) {
    platform::CommandPayload payload;
    payload.json = std::move(json);
    return platform::Invocation(platform::App(nullptr), std::move(command), std::move(payload), "main", "main",
                                "http://tovel.localhost/", nullptr);
}

// Picks which instantiation of read_command_argument read_error calls, since a table row cannot
// carry a template argument.
enum class Kind { Text, U32, Bytes };

// One refused read: the type to read the key as, the key itself, the payload text, and the exact
// message the read must fail with.
struct Row {
    Kind kind;
    const char* key;
    const char* json;
    const char* error;  // the whole rejection text
};

// Reads key from call as the type kind names and returns the error's message. Calling error()
// assumes the read failed, so this is only used where the expected outcome is a refusal.
std::string read_error(Kind kind, const platform::Invocation& call, const char* key) {
    switch (kind) {
        case Kind::Text:
            return platform::read_command_argument<std::string>(call, key).error().message;
        case Kind::U32:
            return platform::read_command_argument<std::uint32_t>(call, key).error().message;
        case Kind::Bytes:
            // Bytes is an optional vector of u8, so the rows for this kind test the element check
            // (u8 range, no floats, no null) as well as the outer check that the value is a
            // sequence.
            return platform::read_command_argument<Bytes>(call, key).error().message;
    }
    // Reached only for a value outside the three enumerators, and it keeps the function from
    // ending without a return.
    return {};
}

// Each message is the prefix "invalid args `key` for command `notify`: " plus a detail naming the
// JSON type, the literal as read, and the type wanted. Integers out of range are "invalid value",
// while other JSON types are "invalid type". For u32, 4294967296 is 2^32, one past the largest
// u32, so it is refused, whereas 4294967295 is read in ReadsTheValuesPagesSend. A float is refused
// even when whole: 1e3 is shown as `1000.0`.
TEST(CommandArguments, RefusesWhatCannotBeReadWithItsText) {
    // The rows past 64 bits cover 18446744073709551616, which is 2^64, and -9223372036854775809,
    // one below the smallest 64-bit signed integer. Both are still reported with their exact
    // digits rather than as floats. A trailing space inside a few literals checks that the number
    // ends at the space and is not mistaken for a different token. Exponents too long to read are
    // still reduced to a float (70e-974407704775808888928 becomes `0.0`). A lone -0 is always the
    // float `-0.0`, whichever type is asked for.
    const Row rows[] = {
        {Kind::Text, "title", R"({"body":"b"})",
         "invalid args `title` for command `notify`: command notify missing required key title"},
        {Kind::Text, "title", R"({"title":null})",
         "invalid args `title` for command `notify`: invalid type: null, expected a string"},
        {Kind::Text, "title", R"({"title":5})",
         "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
        {Kind::Text, "title", R"({"title":["a"]})",
         "invalid args `title` for command `notify`: invalid type: sequence, expected a string"},
        {Kind::Text, "title", R"({"title":true})",
         "invalid args `title` for command `notify`: invalid type: boolean `true`, expected a string"},
        {Kind::U32, "count", R"({})",
         "invalid args `count` for command `notify`: command notify missing required key count"},
        {Kind::U32, "count", R"({"count":null})",
         "invalid args `count` for command `notify`: invalid type: null, expected u32"},
        {Kind::U32, "count", R"({"count":-1})",
         "invalid args `count` for command `notify`: invalid value: integer `-1`, expected u32"},
        {Kind::U32, "count", R"({"count":4294967296})",
         "invalid args `count` for command `notify`: invalid value: integer `4294967296`, expected u32"},
        {Kind::U32, "count", R"({"count":3.0})",
         "invalid args `count` for command `notify`: invalid type: floating point `3.0`, expected u32"},
        {Kind::U32, "count", R"({"count":1e3})",
         "invalid args `count` for command `notify`: invalid type: floating point `1000.0`, expected u32"},
        {Kind::U32, "count", R"({"count":"3"})",
         "invalid args `count` for command `notify`: invalid type: string \"3\", expected u32"},
        {Kind::Bytes, "image", R"({"image":"iVBOR"})",
         "invalid args `image` for command `notify`: invalid type: string \"iVBOR\", expected a sequence"},
        {Kind::Bytes, "image", R"({"image":{"0":1}})",
         "invalid args `image` for command `notify`: invalid type: map, expected a sequence"},
        {Kind::Bytes, "image", R"({"image":[1,256]})",
         "invalid args `image` for command `notify`: invalid value: integer `256`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[-1]})",
         "invalid args `image` for command `notify`: invalid value: integer `-1`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[1.5]})",
         "invalid args `image` for command `notify`: invalid type: floating point `1.5`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[2e0]})",
         "invalid args `image` for command `notify`: invalid type: floating point `2.0`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[null]})",
         "invalid args `image` for command `notify`: invalid type: null, expected u8"},
        // Integers beyond 64 bits are named by their digits, as the smaller ones.
        {Kind::U32, "count", R"({"count":18446744073709551616})",
         "invalid args `count` for command `notify`: invalid value: integer `18446744073709551616`, expected u32"},
        {Kind::U32, "count", R"({"count":-9223372036854775809 })",
         "invalid args `count` for command `notify`: invalid value: integer `-9223372036854775809`, expected u32"},
        {Kind::Bytes, "image", R"({"image":[1,300000000000000000000 ,2]})",
         "invalid args `image` for command `notify`: invalid value: integer `300000000000000000000`, expected u8"},
        // Numbers whose exponent has more digits than simdjson reads.
        {Kind::U32, "count", R"({"count":70e-974407704775808888928})",
         "invalid args `count` for command `notify`: invalid type: floating point `0.0`, expected u32"},
        {Kind::Bytes, "image", R"({"image":[-5e-00000000000000000000000001]})",
         "invalid args `image` for command `notify`: invalid type: floating point `-0.5`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[-1e-400]})",
         "invalid args `image` for command `notify`: invalid type: floating point `-0.0`, expected u8"},
        // A minus-signed zero is the floating-point number -0, not the integer 0.
        {Kind::U32, "count", R"({"count":-0})",
         "invalid args `count` for command `notify`: invalid type: floating point `-0.0`, expected u32"},
        {Kind::U32, "count", R"({"count":-0 })",
         "invalid args `count` for command `notify`: invalid type: floating point `-0.0`, expected u32"},
        {Kind::U32, "count", R"({"count":-0.0})",
         "invalid args `count` for command `notify`: invalid type: floating point `-0.0`, expected u32"},
        {Kind::Bytes, "image", R"({"image":[0,-0]})",
         "invalid args `image` for command `notify`: invalid type: floating point `-0.0`, expected u8"},
        {Kind::Bytes, "image", R"({"image":[-0.0]})",
         "invalid args `image` for command `notify`: invalid type: floating point `-0.0`, expected u8"},
        {Kind::Bytes, "image", R"({"image":-0})",
         "invalid args `image` for command `notify`: invalid type: floating point `-0.0`, expected a sequence"},
        {Kind::Text, "title", R"({"title":-0})",
         "invalid args `title` for command `notify`: invalid type: floating point `-0.0`, expected a string"},
        {Kind::Text, "title", R"({"title":-0.0})",
         "invalid args `title` for command `notify`: invalid type: floating point `-0.0`, expected a string"},
        {Kind::Text, "title", R"({"title":-0e0})",
         "invalid args `title` for command `notify`: invalid type: floating point `-0.0`, expected a string"},
        {Kind::Text, "title", R"({"title":123456789012345678901234567890})",
         "invalid args `title` for command `notify`: invalid type: integer `123456789012345678901234567890`, "
         "expected a string"},
    };
    // Streaming row.json onto a failed expectation names the payload that broke, since many rows
    // share a key and most of the message.
    for (const auto& row : rows)
        EXPECT_EQ(read_error(row.kind, call_with("notify", row.json), row.key), row.error) << row.json;
}

using namespace std::string_view_literals;

// A string_view, not a const char*, so payloads built with the sv suffix keep an embedded NUL and
// every byte after it.
struct Malformed {
    std::string_view json;  // may hold a NUL
    const char* detail;  // what every argument of the call is refused with
};

// Texts that are not one JSON value, as a page's script may send them.
const Malformed kMalformed[] = {
    {R"({"count":1,"overlay":nul})", "expected `null` at line 1 column 25"},
    {R"({"title":"t","body":"b","image":nul})", "expected `null` at line 1 column 36"},
    {R"({"title":"t","body":"b","image":nul)", "EOF while parsing a value at line 1 column 36"},
    {R"({"count":1,"overlay":[1,2,3],,,})", "key must be a string at line 1 column 30"},
    {R"({"count":1} x)", "trailing characters at line 1 column 13"},
    {R"({"count":1)", "EOF while parsing an object at line 1 column 11"},
    {R"({"count":1,})", "trailing comma at line 1 column 12"},
    {"{\n  \"count\": 1,\n}", "trailing comma at line 3 column 1"},
    {R"({"count" 1})", "expected `:` at line 1 column 10"},
    {R"({"count":1 "overlay":null})", "expected `,` or `}` at line 1 column 12"},
    {R"({"overlay":[1 2]})", "expected `,` or `]` at line 1 column 15"},
    {R"({"overlay":[1,2)", "EOF while parsing a list at line 1 column 16"},
    {R"({"count":01})", "invalid number at line 1 column 11"},
    {R"({"count":-})", "invalid number at line 1 column 11"},
    {R"({"count":1.})", "invalid number at line 1 column 12"},
    {R"({"count":1e400})", "number out of range at line 1 column 10"},
    {R"({"count":tru})", "expected `true` at line 1 column 13"},
    {R"({"count":falsy})", "expected `false` at line 1 column 14"},
    {R"({"title":"abc)", "EOF while parsing a string at line 1 column 14"},
    {"{\"title\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    // A NUL is a character like any other: no end of the text.
    {"{\"title\":\"a\0b\"}"sv, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {"{\"count\":2}\0 x"sv, "trailing characters at line 1 column 12"},
    {"{\"count\":2\0}"sv, "expected `,` or `}` at line 1 column 11"},
    {"{\"count\0\":2}"sv, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {"\0"sv, "expected value at line 1 column 1"},
    {R"({"title":"\q"})", "invalid escape at line 1 column 12"},
    {R"({"title":"\u12G4"})", "invalid escape at line 1 column 15"},
    {R"({"title":"\uD800"})", "lone leading surrogate in hex escape at line 1 column 11"},
    {R"({"title":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 11"},
    {R"({"title":"\uDC00"})", "lone trailing surrogate in hex escape at line 1 column 11"},
    {"{\"title\":\"\xff\"}", "invalid UTF-8 in a string at line 1 column 11"},
    {"{\"title\":\"\xc3\"}", "invalid UTF-8 in a string at line 1 column 11"},
    {"{\"title\":\"\xed\xa0\x80\"}", "invalid UTF-8 in a string at line 1 column 11"},
    {"{\"count\":1}\xc3\xa9", "trailing characters at line 1 column 12"},
    {"Hello", "expected value at line 1 column 1"},
    {"", "EOF while parsing a value at line 1 column 1"},
    {" \n ", "EOF while parsing a value at line 2 column 2"},
    {"{count:1}", "key must be a string at line 1 column 2"},
    {"{\"a\":1}{\"count\":1}", "trailing characters at line 1 column 8"},
};

TEST(CommandArguments, TextThatIsNotOneJsonValueFailsEveryArgumentWithItsFault) {
    for (const auto& row : kMalformed) {
        // Constructing the string from the view keeps its full length, so a NUL inside the payload
        // and the bytes after it reach the parser.
        auto call = call_with("set_badge", std::string(row.json));
        // The second and third reads meet the same fault as the first.
        for (auto [kind, key] : {std::pair{Kind::U32, "count"}, {Kind::Bytes, "overlay"}, {Kind::Text, "title"}}) {
            // Only the key and the command in the prefix vary; the detail after the colon must
            // match the row exactly.
            EXPECT_EQ(read_error(kind, call, key),
                      std::string("invalid args `") + key + "` for command `set_badge`: " + row.detail)
                << row.json;
        }
    }
}

// Nesting counts the outer object as one level, so nested(128) has the object plus 127 arrays and
// still reads. nested(129) holds 128 arrays.
TEST(CommandArguments, ContainersNestAtMostOneHundredAndTwentyEightDeep) {
    // The prefix {"count":1,"deep": is 18 characters, so in nested(129) the 128 brackets fill
    // columns 19 to 146. Column 146 is the bracket opening the 129th level, where the error is
    // reported.
    const auto nested = [](int depth) {
        return "{\"count\":1,\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // The read succeeds, showing that 128 levels, including the unrelated "deep" member, do not
    // spoil the other keys.
    EXPECT_EQ(platform::read_command_argument<std::uint32_t>(call_with("set_badge", nested(128)), "count").value(), 1u);
    EXPECT_EQ(read_error(Kind::U32, call_with("set_badge", nested(129)), "count"),
              "invalid args `count` for command `set_badge`: recursion limit exceeded at line 1 column 146");
}

// Well-formed JSON that is not an object behaves like an object without the key. A required u32
// gets the missing-key text, while an optional bytes read gets nullopt instead of an error.
TEST(CommandArguments, AWellFormedValueThatIsNotAnObjectHasNoKeys) {
    for (const char* json : {"[1,2]", "null", "\"count\"", " 5 ", "true"}) {
        auto call = call_with("set_badge", json);
        EXPECT_EQ(read_error(Kind::U32, call, "count"),
                  "invalid args `count` for command `set_badge`: command set_badge missing required key count")
            << json;
        EXPECT_EQ(platform::read_command_argument<Bytes>(call, "overlay").value(), std::nullopt) << json;
    }
}

TEST(CommandArguments, KeysAreComparedAsTheyReadAfterUnescaping) {
    struct KeyRow {
        const char* json;
        const char* key;
        // When null, the expected outcome is the missing-key message built in the else branch.
        const char* value;  // none: the key is not there
    };
    const KeyRow rows[] = {
        {R"({"c\u006funt":"5"})", "count", "5"},
        {R"({"\u0074\u0069\u0074\u006C\u0065":"t"})", "title", "t"},
        {R"({"a\"b":"quoted"})", "a\"b", "quoted"},
        {R"({"a\/b":"solidus"})", "a/b", "solidus"},
        {R"({"caf\u00e9":"accented"})", "caf\xc3\xa9", "accented"},
        {R"({"\ud83d\ude00":"pair"})", "\xf0\x9f\x98\x80", "pair"},
        // The escaped form itself is not the key.
        {R"({"c\u006funt":"5"})", "c\\u006funt", nullptr},
        {R"({"count\u0020":"5"})", "count", nullptr},
        // The first of two equal keys counts.
        {R"({"count":"first","c\u006funt":"second"})", "count", "first"},
    };
    // Every row reads a string from a fresh call for "notify". Present keys compare the value;
    // absent ones compare the whole missing-key message.
    for (const auto& row : rows) {
        auto text = platform::read_command_argument<std::string>(call_with("notify", row.json), row.key);
        if (row.value) {
            EXPECT_EQ(text.value(), row.value) << row.json;
        } else {
            EXPECT_EQ(text.error().message, std::string("invalid args `") + row.key +
                                                "` for command `notify`: command notify missing required key " +
                                                row.key)
                << row.json;
        }
    }
    // Unescaped key matching also holds for u32 reads, not only for strings.
    EXPECT_EQ(
        platform::read_command_argument<std::uint32_t>(call_with("set_badge", R"({"c\u006funt":5})"), "count").value(),
        5u);
    EXPECT_EQ(
        platform::read_command_argument<Bytes>(call_with("set_badge", R"({"\u006fverlay":[7]})"), "overlay").value(),
        (std::vector<std::uint8_t>{7}));
}

// The malformed texts, plus a few extra well-formed, truncated and misspelled payloads, are each
// read under both commands with six keys in a row. Every failure must come back in the returned
// value and never as an exception.
TEST(CommandArguments, NoTextMakesAReadThrow) {
    std::vector<std::string> texts;
    // Converting each view to a string keeps the embedded NULs of those rows.
    for (const auto& row : kMalformed) texts.emplace_back(row.json);
    for (const char* json : {R"({"count":1,"overlay":[1,2,3]})", R"({"count":18446744073709551616,"overlay":[1e5]})",
                             R"({"title":nul,"body":"b"})", "[", "{", "\"", "-", "nu", "{\"overlay\":nulll}"})
        texts.push_back(json);
    for (const auto& json : texts) {
        for (const char* command : {"notify", "set_badge"}) {
            // One call serves all six reads, so a read after a refused read is covered.
            auto call = call_with(command, json);
            // The commands' own read sequences, and reads after a failure.
            EXPECT_NO_THROW((void)platform::read_command_argument<std::string>(call, "title")) << json;
            EXPECT_NO_THROW((void)platform::read_command_argument<std::string>(call, "body")) << json;
            EXPECT_NO_THROW((void)platform::read_command_argument<Bytes>(call, "image")) << json;
            EXPECT_NO_THROW((void)platform::read_command_argument<std::uint32_t>(call, "count")) << json;
            EXPECT_NO_THROW((void)platform::read_command_argument<Bytes>(call, "overlay")) << json;
            EXPECT_NO_THROW((void)platform::read_command_argument<std::string>(call, "url")) << json;
        }
    }
}

// The string is unescaped, 4294967295 (the largest u32) and 0 are accepted, and the nested float
// under "unused" does not disturb reading other keys.
TEST(CommandArguments, ReadsTheValuesPagesSend) {
    auto call = call_with("set_badge", R"({"title":"Hi \"there\"\n","count":4294967295,"zero":0,)"
                                       R"("overlay":[0,137,255],"none":null,"unused":{"x":[1.5]}})");
    EXPECT_EQ(platform::read_command_argument<std::string>(call, "title").value(), "Hi \"there\"\n");
    EXPECT_EQ(platform::read_command_argument<std::uint32_t>(call, "count").value(), 4294967295u);
    EXPECT_EQ(platform::read_command_argument<std::uint32_t>(call, "zero").value(), 0u);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "overlay").value(), (std::vector<std::uint8_t>{0, 137, 255}));
    // For an optional byte array, a JSON null reads as nullopt.
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "none").value(), std::nullopt);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "missing").value(), std::nullopt);
    // "empty" is not in the payload at all, so it reads like "missing": nullopt, not an error.
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "empty").value(), std::nullopt);
}

// A byte array carried in byte_arrays is found under its key even though the JSON text lacks that
// key, and to a string read it looks like a JSON sequence.
TEST(CommandArguments, ByteArraysCarriedBesideTheTextReadTheSame) {
    platform::CommandPayload payload;
    payload.json = R"({"title":"t"})";
    // "image" appears only here, not in the JSON text.
    payload.byte_arrays["image"] = {0x89, 0x50};
    platform::Invocation call(platform::App(nullptr), "notify", payload, "main", "main", "", nullptr);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "image").value(), (std::vector<std::uint8_t>{0x89, 0x50}));
    EXPECT_EQ(platform::read_command_argument<std::string>(call, "image").error().message,
              "invalid args `image` for command `notify`: invalid type: sequence, expected a string");
}

// With is_bytes set, every key is refused with the same bytes-payload text, whether it is read as
// bytes or as a string.
TEST(CommandArguments, ABytesPayloadAnswersEveryKeyWithItsText) {
    platform::CommandPayload payload;
    payload.is_bytes = true;
    // The raw bytes are never offered under any key, not even to a byte-array read.
    payload.bytes = {1, 2, 3};
    platform::Invocation call(platform::App(nullptr), "notify", payload, "main", "main", "", nullptr);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "image").error().message,
              "invalid args `image` for command `notify`: command notify expected a value for key image but the IPC "
              "call used a bytes payload");
    EXPECT_EQ(platform::read_command_argument<std::string>(call, "title").error().message,
              "invalid args `title` for command `notify`: command notify expected a value for key title but the IPC "
              "call used a bytes payload");
}

TEST(CommandArguments, TheCallingWebviewMustBeItsWindowsOnlyWebview) {
    // The fourth and fifth arguments are the window and webview labels. Equal labels succeed, and
    // read_calling_window's value reports the label "main".
    platform::Invocation own(platform::App(nullptr), "connect", {}, "main", "main", "", nullptr);
    EXPECT_EQ(platform::read_calling_window(own).value().label(), "main");
    // A webview labelled "panel" in window "main" is refused with a message naming both labels.
    platform::Invocation other(platform::App(nullptr), "connect", {}, "main", "panel", "", nullptr);
    EXPECT_EQ(platform::read_calling_window(other).error().message,
              "the calling webview `panel` is not the only webview of window `main`");
}

}  // namespace
