#pragma once

#include "platform/command.h"

namespace platform {

// The framework's own commands ("plugin:<group>|<command>"), answered here.
void handle_framework_command(Invocation& call);

}  // namespace platform
