// Arbitrary bytes through the URL parser, alone and against a fixed base.
// Whatever parses must serialize to an href that parses again to the same
// href; anything else, or a crash or sanitizer report, is a finding. The
// bytes also go through one state override (chosen by the first byte) on a
// parsed URL, as the setters and URL Pattern use it, which must not crash.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

namespace url = platform::url;

const url::Url& fixed_base() {
    static const url::Url base = *url::parse_url("https://user:pass@example.org:8080/dir/file?query#fragment");
    return base;
}

void check_round_trip(std::string_view input, const url::Url* base) {
    const std::optional<url::Url> parsed = url::parse_url(input, base);
    if (!parsed) return;
    const std::string href = parsed->href();
    const std::optional<url::Url> again = url::parse_url(href);
    if (!again) __builtin_trap();
    if (again->href() != href) __builtin_trap();
    // The getters and the origin must hold up on every URL that parses.
    (void)url::serialize_origin(url::url_origin(*parsed));
    (void)parsed->host_and_port();
    (void)parsed->pathname();
    (void)parsed->search();
    (void)parsed->hash();
}

void check_state_override(std::string_view input) {
    static constexpr url::State kStates[] = {url::State::SchemeStart, url::State::Host,      url::State::Hostname,
                                             url::State::Port,        url::State::PathStart, url::State::OpaquePath,
                                             url::State::Query,       url::State::Fragment};
    if (input.empty()) return;
    const url::State state = kStates[static_cast<unsigned char>(input.front()) % std::size(kStates)];
    input.remove_prefix(1);
    static const url::Url kTargets[] = {fixed_base(), *url::parse_url("file:///C:/dir/"),
                                        *url::parse_url("sc://host/path"), *url::parse_url("data:text/plain,x")};
    for (const url::Url& target : kTargets) {
        url::Url u = target;
        if (state == url::State::PathStart) u.path.clear();
        (void)url::basic_parse_with_override(input, u, state);
        (void)u.href();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(input, nullptr);
    check_round_trip(input, &fixed_base());
    check_state_override(input);
    return 0;
}
