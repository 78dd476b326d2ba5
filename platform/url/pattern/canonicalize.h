// The encoding callbacks of the URL Pattern Standard (§3.4 "Canonicalization"):
// each runs the URL parser on a piece of one component so that a pattern's
// fixed text is written the way the URL parser writes that component.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

using Canonical = std::variant<std::string, PatternError>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
// `protocol` (non-empty) makes the URL parser treat the host as that
// scheme's host: a domain for special schemes, an opaque host otherwise.
Canonical canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_ipv6_hostname(std::string_view value);
// With `protocol`, the scheme's default port canonicalizes to "".
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

}  // namespace platform::urlpattern::internal
