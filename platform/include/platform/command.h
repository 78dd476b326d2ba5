// Command calls that pages send over the message bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace platform {

// What a page sent with a call: a JSON value (normally an object of
// arguments) or a raw byte payload.
struct CommandPayload {
    bool is_bytes = false;
    std::string json = "{}";
    std::vector<std::uint8_t> bytes;
    // Top-level arguments that the page passed as arrays of integers 0..255,
    // carried beside the JSON text instead of in it (their keys are absent
    // from `json`). A bridge may use this to move large pictures cheaply; the
    // arguments read exactly as if they had been in the JSON text.
    std::map<std::string, std::vector<std::uint8_t>> byte_arrays;
};

// Settles the page's pending call: ok with a JSON text, or a rejection with
// a JSON value.
using CommandReply = std::function<void(bool ok, std::string json)>;

// One call. The answer channel is one-shot: answering twice is a fault of
// the platform and ends the process.
class Invocation {
public:
    Invocation(App app, std::string name, CommandPayload payload, std::string window_label, std::string webview_label,
               std::string page_url, CommandReply reply);

    const App& app() const { return app_; }
    const std::string& name() const { return name_; }
    const CommandPayload& payload() const { return payload_; }
    const std::string& window_label() const { return window_label_; }
    const std::string& webview_label() const { return webview_label_; }
    const std::string& page_url() const { return page_url_; }

    // The arguments, checked as one JSON value and parsed once, on first use.
    struct ParsedArgs;
    ParsedArgs& parsed_args() const;

    void resolve(std::string json_text);
    void reject(std::string json_value);
    bool answered() const { return *answered_; }

private:
    App app_;
    std::string name_;
    CommandPayload payload_;
    std::string window_label_;
    std::string webview_label_;
    std::string page_url_;
    CommandReply reply_;
    std::shared_ptr<bool> answered_;
    mutable std::shared_ptr<ParsedArgs> parsed_;
};

// Reading one argument of a call. On failure the error's message is the
// whole rejection text: "invalid args `key` for command `name`: " and a
// detail (the missing key, the JSON reader's description of a mismatch, a
// byte payload where an object was expected, or, for a text that is not one
// JSON value, its first fault with line and column, as in "trailing
// characters at line 1 column 13"; then every argument fails alike). Keys
// compare after unescaping; a value that is not an object has no keys.
//   std::string                         a JSON string
//   std::uint32_t                       a JSON integer from 0 to 4294967295
//   std::optional<std::vector<uint8_t>> missing or null: none; else an array
//                                       of integers from 0 to 255
template <typename T>
Result<T> read_command_argument(const Invocation& call, std::string_view key);
template <>
Result<std::string> read_command_argument<std::string>(const Invocation& call, std::string_view key);
template <>
Result<std::uint32_t> read_command_argument<std::uint32_t>(const Invocation& call, std::string_view key);
template <>
Result<std::optional<std::vector<std::uint8_t>>> read_command_argument<std::optional<std::vector<std::uint8_t>>>(
    const Invocation& call, std::string_view key);

class Window;
// The window of the calling webview, which must be its window's only webview.
Result<Window> read_calling_window(const Invocation& call);

// The framework's side of the bridge: the access check, then the framework's
// own handlers for "plugin:" names, then the program's dispatcher.
void dispatch_command(Invocation& call);

}  // namespace platform
