#include "core/app_core.h"
#include "platform/command.h"

namespace platform {

namespace {
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}
}  // namespace

void dispatch_command(Invocation& call) {
    // The access authority that admits calls arrives with the capability
    // checks; until then every call is refused, so no page reaches the
    // program's dispatcher unchecked.
    call.reject(json_string("Command " + call.name() + " not allowed by ACL"));
}

}  // namespace platform
