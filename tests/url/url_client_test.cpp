// What the client relies on beyond the conformance data: origins as values,
// the form helpers, raw bytes that are not UTF-8, and the state overrides
// that the setters and URL Pattern use (the data has no setter tests).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "url/url.h"

namespace {

namespace url = platform::url;

// Records a non-fatal failure and returns a default-made Url instead of stopping. The row then
// fails on its own comparison, and the remaining rows still run.
url::Url must_parse(const std::string& text) {
    std::variant<url::Url, url::ParseError> result = url::parse(text);
    if (auto* error = std::get_if<url::ParseError>(&result)) {
        ADD_FAILURE() << "\"" << text << "\" does not parse: " << error->message;
        return {};
    }
    return std::get<url::Url>(std::move(result));
}

// Turns yes/no answers into text so that every row compares strings, and a mismatch prints
// readable values.
std::string yes_no(bool b) { return b ? "yes" : "no"; }

// On success it returns "parses to" plus the href, so an input expected to fail but accepted shows
// what it became in the failure message.
std::string parse_error_of(const std::string& text) {
    const std::variant<url::Url, url::ParseError> result = url::parse(text);
    if (const auto* error = std::get_if<url::ParseError>(&result)) return error->message;
    return "parses to " + std::get<url::Url>(result).href();
}

// The href after running the basic URL parser with a state override on the
// URL `start`, and whether it reported success.
std::string after_override(const std::string& start, url::State state, const std::string& input) {
    // The href is returned even after a failure. The failure rows expect it unchanged, which
    // checks that a refused override leaves the URL as it was.
    url::Url u = must_parse(start);
    const bool ok = url::basic_parse_with_override(input, u, state);
    return (ok ? "ok " : "failure ") + u.href();
}

// `actual` is deferred work, so each row's parsing runs inside the checking loop, where a failure
// is labelled with `name`.
struct Row {
    const char* name;
    std::function<std::string()> actual;
    std::string expected;
};

TEST(UrlClient, Behaviours) {
    // Each row pairs a description with a computation and its expected text. The tab row checks
    // that the tab is removed before decoding, so 0xC3 and 0xA9 each become U+FFFD on their own
    // instead of joining into "é".
    const Row rows[] = {
        {"origin of an upper-case https URL with its default port",
         [] { return url::serialize_origin(url::url_origin(must_parse("HTTPS://Example.ORG:443/path"))); },
         "https://example.org"},
        {"origin with a port other than the default",
         [] { return url::serialize_origin(url::url_origin(must_parse("http://[::1]:8080/x"))); }, "http://[::1]:8080"},
        {"international domain name in the href",
         [] {
             // The literal is split because 'c' is a hex digit: written as one, "\xBCcher" would
             // run the escape on into the following letter.
             return must_parse(
                        "https://b\xC3\xBC"
                        "cher.example")
                 .href();
         },
         "https://xn--bcher-kva.example/"},
        {"two opaque origins of one URL",
         [] {
             // url_origin is called twice on the same data: URL. Each call gives a new opaque
             // origin, and the row expects the two to compare unequal.
             const url::Url u = must_parse("data:text/plain,hello");
             return yes_no(url::same_origin(url::url_origin(u), url::url_origin(u)));
         },
         "no"},
        {"an opaque origin serialized",
         [] { return url::serialize_origin(url::url_origin(must_parse("tovel://auth/?x"))); }, "null"},
        {"explicit default port and no port are one origin",
         [] {
             return yes_no(url::same_origin(url::url_origin(must_parse("https://example.org:443/a")),
                                            url::url_origin(must_parse("https://example.org/b?c"))));
         },
         "yes"},
        {"http and https are two origins",
         [] {
             return yes_no(url::same_origin(url::url_origin(must_parse("http://example.org/")),
                                            url::url_origin(must_parse("https://example.org/"))));
         },
         "no"},
        {"a blob URL around an https URL takes its origin",
         [] { return url::serialize_origin(url::url_origin(must_parse("blob:https://example.org:8443/id"))); },
         "https://example.org:8443"},
        {"form decoding of %2B", [] { return url::decode_form_component("%2B"); }, "+"},
        {"form decoding of +", [] { return url::decode_form_component("a+b"); }, "a b"},
        {"form decoding of a bad escape", [] { return url::decode_form_component("%zz"); }, "%zz"},
        {"form decoding of a byte that is not UTF-8", [] { return url::decode_form_component("%FF"); }, "\xEF\xBF\xBD"},
        {"form decoding of escaped UTF-8", [] { return url::decode_form_component("%C3%A9t%C3%A9"); },
         "\xC3\xA9t\xC3\xA9"},
        {"query pair onto a URL without query",
         [] {
             url::Url u = must_parse("https://tovel.example/desktop-login");
             // The URL has no query, so the pair becomes the whole query after a new "?".
             url::append_query_pair(u, "state", "0a1b");
             return u.href();
         },
         "https://tovel.example/desktop-login?state=0a1b"},
        {"query pair onto a URL with a query, form-encoded",
         [] {
             url::Url u = must_parse("https://tovel.example/login?lang=de#top");
             // Form encoding turns the space into "+", encodes "/", "&", "=" and "~" as %2F, %26,
             // %3D and %7E, and keeps both the existing query and the fragment.
             url::append_query_pair(u, "next page", "/a&b=\xC3\xA9~");
             return u.href();
         },
         "https://tovel.example/login?lang=de&next+page=%2Fa%26b%3D%C3%A9%7E#top"},
        {"set_url_query replaces the query and encodes it",
         [] {
             url::Url u = must_parse("https://tovel.example/desktop-auth?old=1");
             // Unlike the form helper, the query encode set gives %20 for the space and %27 for
             // the quote (https is special), and leaves "&" and "=" as they are.
             url::set_url_query(u, "code=a b&state=x'y");
             return u.href();
         },
         "https://tovel.example/desktop-auth?code=a%20b&state=x%27y"},
        {"set_url_query with none removes the query",
         [] {
             url::Url u = must_parse("https://tovel.example/a?b#c");
             // nullopt removes the "?" as well as the old text, and the fragment stays.
             url::set_url_query(u, std::nullopt);
             return u.href();
         },
         "https://tovel.example/a#c"},
        {"bytes that are not UTF-8 read as U+FFFD",
         [] { return must_parse("https://example.org/\xFF\xC3?\xE2\x82#\xF0").href(); },
         "https://example.org/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
        {"encoded surrogates and overlong forms are not UTF-8",
         [] { return must_parse("https://example.org/?\xED\xA0\x80\xC0\xAF").search(); },
         "?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"a tab between two stray bytes does not join them",
         [] { return must_parse("https://example.org/\xC3\t\xA9").pathname(); }, "/%EF%BF%BD%EF%BF%BD"},
        {"a stray byte in a host", [] { return parse_error_of("https://exa\xFFmple.org/"); },
         "invalid international domain name"},
        {"display text of a relative URL", [] { return parse_error_of("/desktop-login"); },
         "relative URL without a base"},
        {"display text of a bad port", [] { return parse_error_of("https://example.org:99999/"); },
         "invalid port number"},
        {"display text of a bad IPv6 address", [] { return parse_error_of("https://[::1::2]/"); },
         "invalid IPv6 address"},
        {"display text of a missing host", [] { return parse_error_of("https://user@/"); }, "empty host"},
        {"display text of a forbidden domain character", [] { return parse_error_of("https://a%3Cb/"); },
         "invalid domain character"},
        // State overrides, as the URL API setters and URL Pattern use them.
        {"scheme override between special schemes",
         [] { return after_override("http://example.org:443/", url::State::SchemeStart, "https:"); },
         "ok https://example.org/"},
        {"scheme override from special to non-special is ignored",
         [] { return after_override("http://example.org/", url::State::SchemeStart, "foo:"); },
         "ok http://example.org/"},
        {"scheme override with an invalid scheme",
         [] { return after_override("http://example.org/", url::State::SchemeStart, "1http:"); },
         "failure http://example.org/"},
        {"hostname override stops at a slash",
         [] { return after_override("https://a.example/p", url::State::Hostname, "B.example/rest"); },
         "ok https://b.example/p"},
        {"hostname override refuses a colon",
         [] { return after_override("https://a.example/p", url::State::Hostname, "b.example:81"); },
         "failure https://a.example/p"},
        {"host override takes a port",
         [] { return after_override("https://a.example/p", url::State::Host, "b.example:81"); },
         "ok https://b.example:81/p"},
        {"port override keeps the leading digits",
         [] { return after_override("https://a.example/", url::State::Port, "8080stuff"); },
         "ok https://a.example:8080/"},
        {"port override without digits",
         [] { return after_override("https://a.example:81/", url::State::Port, "stuff"); },
         "failure https://a.example:81/"},
        {"port override with the default port",
         [] { return after_override("https://a.example:81/", url::State::Port, "443"); }, "ok https://a.example/"},
        {"path start override encodes ? and #",
         [] {
             url::Url u = must_parse("https://a.example/old?q");
             // The path is cleared first so the override builds a new path instead of adding to
             // "/old".
             u.path.clear();
             // ".." removes the "x y" segment. In a path-start override "?" and "#" do not start a
             // query or fragment, so they are encoded as %3F and %23, and the old query "q"
             // survives.
             const bool ok = url::basic_parse_with_override("/x y/../z?#", u, url::State::PathStart);
             return (ok ? "ok " : "failure ") + u.href();
         },
         "ok https://a.example/z%3F%23?q"},
        {"query override keeps # in the query",
         [] {
             url::Url u = must_parse("foo://h/p");
             // The query must be non-null beforehand for the query state to have somewhere to
             // write; foo: is not special, so "'" stays and only "#" is encoded.
             u.query = "";
             const bool ok = url::basic_parse_with_override("a'b#c", u, url::State::Query);
             return (ok ? "ok " : "failure ") + u.href();
         },
         "ok foo://h/p?a'b%23c"},
        {"fragment override",
         [] {
             url::Url u = must_parse("https://h/");
             // In the fragment state the space and backtick are encoded (%20, %60), while a second
             // "#" is kept as-is.
             u.fragment = "";
             const bool ok = url::basic_parse_with_override("a b`#", u, url::State::Fragment);
             return (ok ? "ok " : "failure ") + u.href();
         },
         "ok https://h/#a%20b%60#"},
        {"opaque path override on an empty opaque path",
         [] {
             url::Url u;
             // A default Url given only a scheme starts with an empty opaque path. The override
             // encodes the control byte 0x01 and the UTF-8 é but keeps the space.
             u.scheme = "data";
             const bool ok = url::basic_parse_with_override("text/plain, \x01\xC3\xA9", u, url::State::OpaquePath);
             return (ok ? "ok " : "failure ") + u.href();
         },
         "ok data:text/plain, %01%C3%A9"},
    };
    for (const Row& row : rows) {
        // EXPECT rather than ASSERT, so every row is checked and all mismatches are reported in
        // one run.
        EXPECT_EQ(row.actual(), row.expected) << row.name;
    }
}

}  // namespace
