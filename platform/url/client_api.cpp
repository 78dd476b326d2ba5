// The operations the client calls by name, over the parser and the record.
#include "url/char_classes.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "url/utf8.h"

namespace platform::url {

// Runs the full parser and keeps only success: a ParseError is discarded and becomes nullopt, and
// the parsed Url is moved out of the variant rather than copied.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
    std::variant<Url, ParseError> result = parse(input, base);
    if (Url* url = std::get_if<Url>(&result)) return std::move(*url);
    return std::nullopt;
}

std::optional<std::string> url_host(const Url& url) {
    // Only HostKind::None maps to nullopt; an Empty host still returns its (empty) string, so "no
    // host" and "empty host" stay distinguishable.
    if (url.host_kind == HostKind::None) return std::nullopt;
    return url.host;
}

std::string url_username(const Url& url) { return url.username; }

std::optional<std::string> url_password(const Url& url) {
    // An empty password is reported as absent, so "user:@host" and "user@host" read the same here.
    if (url.password.empty()) return std::nullopt;
    return url.password;
}

std::optional<std::string> url_query(const Url& url) { return url.query; }

void set_url_query(Url& url, std::optional<std::string_view> query) {
    // nullopt removes the query altogether, while an empty view leaves a present but empty query.
    if (!query) {
        url.query.reset();
        return;
    }
    // As the URL API's search setter does after its "?" handling: start from
    // an empty query and let the query state encode the text.
    url.query.emplace();
    basic_parse_with_override(*query, url, State::Query);
}

void append_query_pair(Url& url, std::string_view key, std::string_view value) {
    std::string key_storage;
    std::string value_storage;
    // Invalid UTF-8 is repaired into the local storage strings, which must outlive the views used
    // below.
    const std::string_view valid_key = detail::valid_utf8_view(key, key_storage);
    const std::string_view valid_value = detail::valid_utf8_view(value, value_storage);

    std::string& query = url.query ? *url.query : url.query.emplace();
    // The separator goes in only when text already exists: appending key "b c", value "x" to "a=1"
    // gives "a=1&b+c=x", and to an empty query gives "b+c=x".
    if (!query.empty()) query.push_back('&');
    detail::append_percent_encoded_space_as_plus(query, valid_key, detail::kFormUrlencodedSet);
    query.push_back('=');
    detail::append_percent_encoded_space_as_plus(query, valid_value, detail::kFormUrlencodedSet);
}

std::string decode_form_component(std::string_view input) {
    std::string with_blanks(input);
    // Plus becomes space before percent-decoding, so an encoded "%2B" survives as a literal plus:
    // "a+b%2Bc" decodes to "a b+c".
    for (char& c : with_blanks) {
        if (c == '+') c = ' ';
    }
    std::string bytes;
    bytes.reserve(with_blanks.size());
    detail::append_percent_decoded(bytes, with_blanks);
    // Decoded bytes that are not valid UTF-8 are repaired into a second string; the extra reserve
    // leaves room for replacements that are longer than the bytes they stand for.
    if (detail::is_valid_utf8(bytes)) return bytes;
    std::string text;
    text.reserve(bytes.size() + 8);
    detail::append_utf8_replacing_invalid(bytes, text);
    return text;
}

}  // namespace platform::url
