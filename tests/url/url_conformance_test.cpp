// Every entry of the web-platform-tests URL data (urltestdata.json) and of
// the UTS #46 data converted for the host parser (IdnaTestV2.json).
//
// Entries that cannot pass with the ICU this machine builds against, whose
// Unicode tables are older than the data's, are listed in
// expected_failures.txt. The list is checked both ways: a listed entry that
// passes fails the test, so the list can only shrink.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conformance_data.h"
#include "url/url.h"

namespace {

namespace url = platform::url;
using tovel_test::escape_for_display;
using tovel_test::JsonEntry;

// Joins the build-time directory TOVEL_CONFORMANCE_DIR with a file name, so "urltestdata.json"
// becomes "<dir>/urltestdata.json".
std::string data_path(const std::string& name) { return std::string(TOVEL_CONFORMANCE_DIR) + "/" + name; }

// A listed failure holds the input as escape_for_display renders it. run_conformance_file compares
// that text with the entry's actual input, so a line that names an index now holding another input
// is caught. The reason is free text that nothing checks.
struct ExpectedFailure {
    std::string escaped_input;
    std::string reason;
};

// Lines: "<file>:<index><TAB><escaped input><TAB><reason>"; "#" starts a
// comment line.
std::map<std::string, ExpectedFailure> read_expected_failures() {
    std::map<std::string, ExpectedFailure> list;
    // A file that cannot be opened yields no lines, so the map is empty and every entry must then
    // pass on its own.
    std::ifstream file(TOVEL_URL_EXPECTED_FAILURES);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab1 = line.find('\t');
        // The second tab is looked for only after the first one. A line with fewer than two tabs
        // therefore ends with tab2 at npos and is rejected below.
        const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            // A malformed line is reported as a test failure, and reading goes on with the lines
            // that follow.
            ADD_FAILURE() << "malformed expected-failures line: " << line;
            continue;
        }
        // For example, "a.json:3<TAB>x<TAB>why" gives the key "a.json:3", the escaped input "x"
        // and the reason "why". Any further tabs stay inside the reason.
        list[line.substr(0, tab1)] = {line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
    }
    return list;
}

using Mismatches = std::vector<std::string>;

// A line is appended only when the values differ, so an empty Mismatches means every compared
// field agreed.
void expect_equal(Mismatches& out, const char* what, const std::string& actual, const std::string& expected) {
    if (actual != expected) {
        out.push_back(std::string(what) + " is \"" + escape_for_display(actual) + "\", expected \"" +
                      escape_for_display(expected) + "\"");
    }
}

// URLSearchParams' view of the query: split on "&", each pair form-decoded
// and serialized again.
std::string search_params_serialization(const url::Url& u) {
    std::string out;
    // An absent query is serialized the same way as an empty one.
    const std::string query = u.query.value_or("");
    std::size_t start = 0;
    // The test uses <= so that the segment after the last "&", or the whole query when it has no
    // "&", is still processed. An empty query runs one empty segment, which is skipped.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair_text = query.substr(start, end - start);
        // Empty segments, such as those from "&&" or from a leading or trailing "&", produce
        // nothing.
        if (!pair_text.empty()) {
            // With no "=", substr(0, npos) takes the whole pair as the name and the value is
            // empty. For example, "c" is written as "c=".
            const std::size_t equals = pair_text.find('=');
            const std::string name = url::decode_form_component(pair_text.substr(0, equals));
            const std::string value =
                equals == std::string::npos ? std::string{} : url::decode_form_component(pair_text.substr(equals + 1));
            if (!out.empty()) out.push_back('&');
            out += url::utf8_percent_encode(name, url::EncodeSet::FormUrlencoded, true);
            out.push_back('=');
            out += url::utf8_percent_encode(value, url::EncodeSet::FormUrlencoded, true);
        }
        // Moves past the "&". When end equals query.size(), start goes past the size, which ends
        // the loop.
        start = end + 1;
    }
    return out;
}

// Bases for the relativeTo check of failure entries with a null base: the
// data says whether the input parses against some base whose path is not
// opaque, against any base, or never.
const std::vector<std::string> kHierarchicalBases = {"http://example.org/foo/bar", "https://example.org/foo/bar",
                                                     "file:///dir/file", "non-special://host/dir/file"};
// These are used together with kHierarchicalBases in check_relative_to, to tell
// "non-opaque-path-base" apart from "any-base".
const std::vector<std::string> kOpaquePathBases = {"about:blank", "sc:opaque"};

// Returns true as soon as one base parses and the input parses against it. A base that fails to
// parse is skipped.
bool parses_against_any(const std::string& input, const std::vector<std::string>& bases) {
    for (const std::string& base_text : bases) {
        const std::optional<url::Url> base = url::parse_url(base_text);
        if (base && url::parse_url(input, &*base)) return true;
    }
    return false;
}

// Without relativeTo, the input must fail against all six bases. "non-opaque-path-base" needs at
// least one hierarchical success and no opaque success. "any-base" needs at least one success of
// each kind.
void check_relative_to(Mismatches& out, const JsonEntry& entry, const std::string& input) {
    const std::string* relative_to = entry.string_field("relativeTo");
    // Both probes run before the branch, so each case can be judged from the two flags alone.
    const bool against_hierarchical = parses_against_any(input, kHierarchicalBases);
    const bool against_opaque = parses_against_any(input, kOpaquePathBases);
    if (relative_to == nullptr) {
        if (against_hierarchical || against_opaque) out.push_back("parses against a base, but never should");
    } else if (*relative_to == "non-opaque-path-base") {
        if (!against_hierarchical) out.push_back("fails against every base with a hierarchical path");
        if (against_opaque) out.push_back("parses against a base with an opaque path");
    } else if (*relative_to == "any-base") {
        if (!against_hierarchical || !against_opaque) out.push_back("fails against some kind of base");
    } else {
        // An unrecognized value is reported, so a new kind of expectation cannot pass without
        // being checked.
        out.push_back("unknown relativeTo \"" + *relative_to + "\"");
    }
}

Mismatches check_url_entry(const JsonEntry& entry) {
    Mismatches out;
    // This is dereferenced without a check because every applies function used with this checker
    // has already rejected entries without "input".
    const std::string input = *entry.string_field("input");
    const std::string* base_text = entry.string_field("base");

    std::optional<url::Url> base;
    bool base_failed = false;
    // No base field means no base. A base that fails to parse makes the result a failure without
    // the input ever being parsed.
    if (base_text != nullptr) {
        base = url::parse_url(*base_text);
        base_failed = !base;
    }
    // The error carries a non-empty message, so a "failure" entry whose base fails also passes the
    // message check below.
    const std::variant<url::Url, url::ParseError> result =
        base_failed ? std::variant<url::Url, url::ParseError>(url::ParseError{"base failed"})
                    : url::parse(input, base ? &*base : nullptr);

    // A failure entry needs a parse error with a non-empty message, and none of the getters are
    // compared.
    if (entry.is_true("failure")) {
        if (const url::Url* u = std::get_if<url::Url>(&result)) {
            out.push_back("parses to \"" + escape_for_display(u->href()) + "\" but should fail");
        } else if (std::get<url::ParseError>(result).message.empty()) {
            out.push_back("fails without a message");
        }
        // relativeTo is probed only when the entry gave no base, because it describes how the
        // input behaves against bases it was not given.
        if (base_text == nullptr) check_relative_to(out, entry, input);
        return out;
    }
    const url::Url* u = std::get_if<url::Url>(&result);
    if (u == nullptr) {
        out.push_back("fails with \"" + std::get<url::ParseError>(result).message + "\"");
        return out;
    }
    // Each pair is a field name from the data and this URL's value for it. Fields that are absent
    // from the entry are skipped, so an entry can check any subset.
    const std::pair<const char*, std::string> getters[] = {
        {"href", u->href()},       {"protocol", u->protocol()},  {"username", u->username},
        {"password", u->password}, {"host", u->host_and_port()}, {"hostname", u->hostname()},
        {"port", u->port_text()},  {"pathname", u->pathname()},  {"search", u->search()},
        {"hash", u->hash()},
    };
    for (const auto& [name, actual] : getters) {
        if (const std::string* expected = entry.string_field(name)) expect_equal(out, name, actual, *expected);
    }
    if (const std::string* expected = entry.string_field("origin")) {
        expect_equal(out, "origin", url::serialize_origin(url::url_origin(*u)), *expected);
    }
    // The comparison goes through search_params_serialization rather than search(), because the
    // expected text is the URLSearchParams serialization.
    if (const std::string* expected = entry.string_field("searchParams")) {
        expect_equal(out, "searchParams", search_params_serialization(*u), *expected);
    }
    return out;
}

// As the WPT harness (url/IdnaTestV2.window.js) does it: the input becomes the
// host of "https://" + input + "/x", with the code points that would end the
// host percent-encoded, and the URL's host must be the expected output.
Mismatches check_idna_entry(const JsonEntry& entry) {
    Mismatches out;
    const std::string input = *entry.string_field("input");
    std::string host_text;
    for (char c : input) {
        switch (c) {
            case ':':
                host_text += "%3A";
                break;
            case '/':
                host_text += "%2F";
                break;
            case '?':
                host_text += "%3F";
                break;
            case '#':
                host_text += "%23";
                break;
            case '\\':
                host_text += "%5C";
                break;
            default:
                host_text.push_back(c);
        }
    }
    const std::variant<url::Url, url::ParseError> result = url::parse("https://" + host_text + "/x");
    const std::string* output = entry.string_field("output");
    const url::Url* u = std::get_if<url::Url>(&result);
    // With no "output", the host must be rejected. The message shows the raw host field of any URL
    // that parsed anyway.
    if (output == nullptr) {
        if (u != nullptr) out.push_back("host parses to \"" + escape_for_display(u->host) + "\" but should fail");
        return out;
    }
    if (u == nullptr) {
        out.push_back("fails with \"" + std::get<url::ParseError>(result).message + "\"");
        return out;
    }
    // The URL has no port, so host and hostname should both equal the output. The pathname and
    // href checks confirm nothing else in the URL changed.
    expect_equal(out, "host", u->host_and_port(), *output);
    expect_equal(out, "hostname", u->hostname(), *output);
    expect_equal(out, "pathname", u->pathname(), "/x");
    expect_equal(out, "href", u->href(), "https://" + *output + "/x");
    return out;
}

// check compares one entry, and applies chooses which entries take part. Rejected entries are
// neither checked nor counted. Keys use entry.index, so they keep the data's own numbering.
void run_conformance_file(const std::string& file_name, Mismatches (*check)(const JsonEntry&),
                          bool (*applies)(const JsonEntry&)) {
    std::vector<JsonEntry> entries;
    // A read or parse error ends this test, and so does an empty entry list, so a missing data
    // file cannot pass as zero entries.
    ASSERT_NO_THROW(entries = tovel_test::read_json_entries(data_path(file_name)));
    ASSERT_FALSE(entries.empty()) << file_name;
    // The list is read again for each file. Keys are erased as they are matched, so whatever is
    // left afterwards was listed but never met.
    std::map<std::string, ExpectedFailure> expected_failures = read_expected_failures();

    std::size_t passed = 0;
    std::size_t listed = 0;
    for (const JsonEntry& entry : entries) {
        if (!applies(entry)) continue;
        // The key has the same form as in the expected-failures file; for example, entry 7 of
        // urltestdata.json gives "urltestdata.json:7".
        const std::string key = file_name + ":" + std::to_string(entry.index);
        const std::string escaped_input = escape_for_display(*entry.string_field("input"));
        const Mismatches mismatches = check(entry);
        const auto listed_it = expected_failures.find(key);
        if (listed_it != expected_failures.end()) {
            ++listed;
            // If the data is reordered, the listed input no longer matches the entry at that
            // index, and this check fails.
            EXPECT_EQ(listed_it->second.escaped_input, escaped_input)
                << key << ": the expected-failures line names another input";
            EXPECT_FALSE(mismatches.empty())
                << key << " \"" << escaped_input << "\" passes now: remove it from expected_failures.txt";
            // A listed entry counts as neither passed nor failed, and its own mismatches are not
            // printed.
            expected_failures.erase(listed_it);
            continue;
        }
        if (mismatches.empty()) {
            ++passed;
            continue;
        }
        std::ostringstream message;
        message << key << " input \"" << escaped_input << "\"";
        if (const std::string* base = entry.string_field("base"))
            message << " base \"" << escape_for_display(*base) << "\"";
        for (const std::string& mismatch : mismatches) message << "\n    " << mismatch;
        ADD_FAILURE() << message.str();
    }
    // Only keys for this file are reported here; the other file's keys are checked by its own run.
    // The keys of entries skipped by applies also end up here.
    for (const auto& [key, failure] : expected_failures) {
        if (key.rfind(file_name + ":", 0) == 0) ADD_FAILURE() << key << " is listed but is no entry of the data";
    }
    // The summary is printed to stdout whether or not anything failed.
    std::cout << file_name << ": " << passed << " entries pass, " << listed << " listed as expected failures\n";
}

bool every_entry(const JsonEntry& entry) { return entry.string_field("input") != nullptr; }

// The empty input cannot be a host in "https://" + input + "/x"; the WPT
// harness skips it as well.
bool idna_entry_with_input(const JsonEntry& entry) {
    const std::string* input = entry.string_field("input");
    // Entries whose input is absent or empty are both skipped.
    return input != nullptr && !input->empty();
}

TEST(UrlConformance, UrlTestData) { run_conformance_file("urltestdata.json", check_url_entry, every_entry); }

TEST(UrlConformance, IdnaTestV2ThroughTheHostParser) {
    run_conformance_file("IdnaTestV2.json", check_idna_entry, idna_entry_with_input);
}

}  // namespace
