/*
 * Answers scheme queries by classifying the text with detail::scheme_type and passing the result
 * to the enum-based helpers.
 */
#include "url/scheme.h"

#include "url/url.h"

namespace platform::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    return detail::default_port(detail::scheme_type(scheme));
}

bool is_special_scheme(std::string_view scheme) { return detail::is_special(detail::scheme_type(scheme)); }

bool Url::is_special() const { return is_special_scheme(scheme); }

}  // namespace platform::url
