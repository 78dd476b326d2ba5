// The page API every top-level document of the program's windows gets:
// window.__TOVEL__.invoke, the current window's operations and the
// data-drag-region behaviour, written once over a backend's transport.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace platform {

// `transport` is the backend's JavaScript expression (Backend::page_api_transport);
// the component scripts that are not empty follow the core API.
std::string page_api_script(std::string_view transport, const std::vector<PageScript>& component_scripts);

}  // namespace platform
