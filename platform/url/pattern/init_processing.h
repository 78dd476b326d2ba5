// "Process a URLPatternInit" (URL Pattern Standard §4.3): fills an init
// record from its base URL and canonicalizes it, either as a pattern (the
// constructor) or as a URL to match (test/exec).
#pragma once

#include <variant>

#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

enum class InitType { Pattern, Url };

// Under InitType::Url every component starts out as "" (what test/exec
// pass); under InitType::Pattern it starts out absent.
std::variant<UrlPatternInit, PatternError> process_url_pattern_init(const UrlPatternInit& init, InitType type);

}  // namespace platform::urlpattern::internal
