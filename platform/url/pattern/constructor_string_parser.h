// Splitting a pattern string such as "https://*.example.com/:path*" into
// components (URL Pattern Standard §2.2 "Constructor string parsing").
#pragma once

#include <string_view>
#include <variant>

#include "platform/url/pattern/regex_provider.h"
#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

// The parser compiles the protocol it finds to tell whether it can match a
// special scheme, hence the provider.
std::variant<UrlPatternInit, PatternError> parse_constructor_string(std::string_view input,
                                                                    const RegexProvider& provider);

}  // namespace platform::urlpattern::internal
