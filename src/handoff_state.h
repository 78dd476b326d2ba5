// The one browser login under way.
#pragma once

#include <optional>
#include <string>

#include "platform/guarded.h"
#include "platform/time.h"

namespace tovel_desktop::handoff {

struct PendingLogin {
    std::string state;          // 48 lower-case hexadecimal digits
    platform::Instant created;  // when the state was issued
};

struct Handoff {
    platform::Guarded<std::optional<PendingLogin>> pending;
};

}  // namespace tovel_desktop::handoff
