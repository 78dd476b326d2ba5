// Command calls that pages send over the message bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

// What a page sent with a call: a JSON value (normally an object of
// arguments) or a raw byte payload.
struct CommandPayload {
    bool is_bytes = false;
    std::string json = "{}";
    std::vector<std::uint8_t> bytes;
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
};

// The framework's side of the bridge: the access check, then the framework's
// own handlers for "plugin:" names, then the program's dispatcher.
void dispatch_command(Invocation& call);

}  // namespace platform
