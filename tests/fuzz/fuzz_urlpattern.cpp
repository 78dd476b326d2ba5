// libFuzzer target: the input bytes are a URL pattern string. Whatever
// compiles is matched against a fixed URL, and its component pattern
// strings must compile again to themselves.
//
// The round trip is only checked for inputs without tab, LF and CR: the URL
// parser drops those, and fixed text that canonicalizes to nothing can glue
// neighbouring groups together in the generated pattern string ("*\n**"
// becomes "***"), which the standard's pattern-string algorithm allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/pattern/urlpattern.h"
#include "platform/url/url.h"

namespace {

namespace up = platform::urlpattern;
namespace url = platform::url;

constexpr std::string_view kFixedUrl = "https://user:pw@eu.tovel.example:8443/app/a%20b/c.html?q=1&r=x#frag";

const url::Url& fixed_url() {
    static const url::Url parsed = std::get<url::Url>(url::parse(kFixedUrl));
    return parsed;
}

void check_round_trip(const up::UrlPattern& pattern) {
    // An init record drops one trailing ":" of the protocol and one leading
    // "?" / "#" of search / hash; the added ones are what it drops.
    up::UrlPatternInit init;
    init.protocol = pattern.protocol() + ":";
    init.username = pattern.username();
    init.password = pattern.password();
    init.hostname = pattern.hostname();
    init.port = pattern.port();
    init.pathname = pattern.pathname();
    init.search = "?" + pattern.search();
    init.hash = "#" + pattern.hash();
    auto again = up::UrlPattern::create(init);
    if (!std::holds_alternative<up::UrlPattern>(again)) std::abort();
    const up::UrlPattern& second = std::get<up::UrlPattern>(again);
    for (up::Component c : up::kAllComponents) {
        // The port is left out: the standard drops a special scheme's
        // default port by comparing the text before canonicalization, so
        // "http://h:80]x" keeps the port pattern "80" that "80" itself loses.
        if (c == up::Component::Port) continue;
        if (second.component(c).pattern() != pattern.component(c).pattern()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::optional<std::string_view> base : {std::optional<std::string_view>(),
                                                 std::optional<std::string_view>("https://tovel.example/base/")}) {
        auto created = up::UrlPattern::create(input, base);
        const auto* pattern = std::get_if<up::UrlPattern>(&created);
        if (!pattern) continue;
        const bool by_record = pattern->test(fixed_url());
        const auto by_text = pattern->test(std::string(kFixedUrl));
        if (!std::holds_alternative<bool>(by_text) || std::get<bool>(by_text) != by_record) std::abort();
        if (pattern->exec(fixed_url()).has_value() != by_record) std::abort();
        if (input.find_first_of("\t\n\r") == std::string_view::npos) check_round_trip(*pattern);
    }
    return 0;
}
