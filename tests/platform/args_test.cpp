// Reading command arguments: the values a page may send and the exact texts
// with which everything else is refused.
#include <gtest/gtest.h>

#include "platform/command.h"
#include "platform/window.h"

namespace {

using Bytes = std::optional<std::vector<std::uint8_t>>;

platform::Invocation call_with(std::string command, std::string json) {
    platform::CommandPayload payload;
    payload.json = std::move(json);
    return platform::Invocation(platform::App(nullptr), std::move(command), std::move(payload), "main", "main",
                                "http://tovel.localhost/", nullptr);
}

enum class Kind { Text, U32, Bytes };

struct Row {
    Kind kind;
    const char* key;
    const char* json;
    const char* error;  // the whole rejection text
};

TEST(CommandArguments, RefusesWhatCannotBeReadWithItsText) {
    const Row rows[] = {
        {Kind::Text, "title", R"({"body":"b"})",
         "invalid args `title` for command `notify`: command notify missing required key title"},
        {Kind::Text, "title", R"({"title":null})", "invalid args `title` for command `notify`: invalid type: null, expected a string"},
        {Kind::Text, "title", R"({"title":5})",
         "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
        {Kind::Text, "title", R"({"title":["a"]})",
         "invalid args `title` for command `notify`: invalid type: sequence, expected a string"},
        {Kind::Text, "title", R"({"title":true})",
         "invalid args `title` for command `notify`: invalid type: boolean `true`, expected a string"},
        {Kind::U32, "count", R"({})", "invalid args `count` for command `notify`: command notify missing required key count"},
        {Kind::U32, "count", R"({"count":null})", "invalid args `count` for command `notify`: invalid type: null, expected u32"},
        {Kind::U32, "count", R"({"count":-1})", "invalid args `count` for command `notify`: invalid value: integer `-1`, expected u32"},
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
    };
    for (const auto& row : rows) {
        auto call = call_with("notify", row.json);
        std::string error;
        switch (row.kind) {
            case Kind::Text: error = platform::read_command_argument<std::string>(call, row.key).error().message; break;
            case Kind::U32: error = platform::read_command_argument<std::uint32_t>(call, row.key).error().message; break;
            case Kind::Bytes: error = platform::read_command_argument<Bytes>(call, row.key).error().message; break;
        }
        EXPECT_EQ(error, row.error) << row.json;
    }
}

TEST(CommandArguments, ReadsTheValuesPagesSend) {
    auto call = call_with("set_badge", R"({"title":"Hi \"there\"\n","count":4294967295,"zero":0,)"
                                       R"("overlay":[0,137,255],"none":null,"unused":{"x":[1.5]}})");
    EXPECT_EQ(platform::read_command_argument<std::string>(call, "title").value(), "Hi \"there\"\n");
    EXPECT_EQ(platform::read_command_argument<std::uint32_t>(call, "count").value(), 4294967295u);
    EXPECT_EQ(platform::read_command_argument<std::uint32_t>(call, "zero").value(), 0u);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "overlay").value(), (std::vector<std::uint8_t>{0, 137, 255}));
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "none").value(), std::nullopt);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "missing").value(), std::nullopt);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "empty").value(), std::nullopt);
}

TEST(CommandArguments, ByteArraysCarriedBesideTheTextReadTheSame) {
    platform::CommandPayload payload;
    payload.json = R"({"title":"t"})";
    payload.byte_arrays["image"] = {0x89, 0x50};
    platform::Invocation call(platform::App(nullptr), "notify", payload, "main", "main", "", nullptr);
    EXPECT_EQ(platform::read_command_argument<Bytes>(call, "image").value(), (std::vector<std::uint8_t>{0x89, 0x50}));
    EXPECT_EQ(platform::read_command_argument<std::string>(call, "image").error().message,
              "invalid args `image` for command `notify`: invalid type: sequence, expected a string");
}

TEST(CommandArguments, ABytesPayloadAnswersEveryKeyWithItsText) {
    platform::CommandPayload payload;
    payload.is_bytes = true;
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
    platform::Invocation own(platform::App(nullptr), "connect", {}, "main", "main", "", nullptr);
    EXPECT_EQ(platform::read_calling_window(own).value().label(), "main");
    platform::Invocation other(platform::App(nullptr), "connect", {}, "main", "panel", "", nullptr);
    EXPECT_EQ(platform::read_calling_window(other).error().message,
              "the calling webview `panel` is not the only webview of window `main`");
}

}  // namespace
