// "Compile a component" (URL Pattern Standard §1.1): a pattern string becomes
// its normalized pattern string plus a regular expression and group names.
#pragma once

#include <string_view>
#include <variant>

#include "platform/url/pattern/pattern_parser.h"
#include "platform/url/pattern/regex_provider.h"
#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

// `component` only names the component in error messages.
std::variant<UrlPatternComponent, PatternError> compile_component(Component component, std::string_view input,
                                                                  const EncodingCallback& encoding_callback,
                                                                  const PatternOptions& options,
                                                                  const RegexProvider& provider);

// Whether the protocol component matches any of the special schemes.
bool protocol_component_matches_a_special_scheme(const UrlPatternComponent& protocol_component);

}  // namespace platform::urlpattern::internal
