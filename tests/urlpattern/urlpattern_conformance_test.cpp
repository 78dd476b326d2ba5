// Runs every entry of the web-platform-tests urlpatterntestdata.json the way
// the WPT harness (urlpattern/resources/urlpatterntests.js) does, including
// its defaults for absent expectations. Entries that cannot pass with PCRE2
// are listed in expected_failures.txt; the list is held to the data both
// ways, so that it can only shrink.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/pattern/urlpattern.h"
#include "platform/url/url.h"

namespace {

namespace up = platform::urlpattern;
namespace url = platform::url;
using simdjson::dom::element;
using simdjson::dom::element_type;

// Returns "" when the file cannot be opened. load treats an empty text as unreadable, so an empty
// file is reported the same way.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// USVString conversion of the data's lone UTF-16 surrogate escapes: each
// becomes \uFFFD before the JSON reader sees it.
std::string replace_lone_surrogates(const std::string& json) {
    // Reads four hex digits at a position and returns nullopt if they run past the end or one is
    // not hex. "c | 0x20" folds ASCII upper case to lower, so both "A" and "a" give 10; for
    // example, "D83d" gives 0xD83D.
    const auto hex4 = [&](std::size_t at) -> std::optional<unsigned> {
        if (at + 4 > json.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char c = json[i];
            value *= 16;
            if (c >= '0' && c <= '9') {
                value += static_cast<unsigned>(c - '0');
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                value += static_cast<unsigned>((c | 0x20) - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    };
    std::string out;
    out.reserve(json.size());
    // Escapes are rewritten only inside strings. Outside a string, a quote switches into string
    // mode.
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!in_string) {
            in_string = c == '"';
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < json.size() && json[i + 1] == 'u') {
            const auto unit = hex4(i + 2);
            if (unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
                const bool high = *unit <= 0xDBFF;
                const bool paired = high && i + 11 < json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' &&
                                    hex4(i + 8) && *hex4(i + 8) >= 0xDC00 && *hex4(i + 8) <= 0xDFFF;
                if (paired) {
                    out.append(json, i, 12);
                    i += 11;
                } else {
                    out += "\\uFFFD";
                    i += 5;
                }
                continue;
            }
        }
        // Any other escape: copy it whole so that "\\" never starts one.
        out.push_back(c);
        if (i + 1 < json.size()) out.push_back(json[++i]);
    }
    return out;
}

// Compact JSON with everything outside printable ASCII escaped: the stable
// text of an entry's pattern for names and messages.
void write_json(std::string& out, element value) {
    // Object keys are written as they stand, while string values are escaped character by
    // character.
    switch (value.type()) {
        case element_type::ARRAY: {
            out += "[";
            bool first = true;
            for (element item : value.get_array()) {
                if (!first) out += ",";
                first = false;
                write_json(out, item);
            }
            out += "]";
            return;
        }
        case element_type::OBJECT: {
            out += "{";
            bool first = true;
            for (auto field : value.get_object()) {
                if (!first) out += ",";
                first = false;
                out += "\"" + std::string(field.key) + "\":";
                write_json(out, field.value);
            }
            out += "}";
            return;
        }
        case element_type::STRING: {
            out += "\"";
            const std::string_view text = value.get_string().value();
            for (std::size_t i = 0; i < text.size(); ++i) {
                const auto byte = static_cast<unsigned char>(text[i]);
                if (byte == '"' || byte == '\\') {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(byte));
                } else if (byte >= 0x20 && byte < 0x7F) {
                    out.push_back(static_cast<char>(byte));
                } else {
                    // Decode one UTF-8 sequence and write UTF-16 escapes.
                    unsigned cp = byte;
                    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
                    if (extra) cp = byte & (0x3F >> extra);
                    // Stops at the end of the text if a sequence is cut short.
                    for (int k = 0; k < extra && i + 1 < text.size(); ++k) {
                        cp = (cp << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
                    }
                    char buffer[16];
                    if (cp >= 0x10000) {
                        cp -= 0x10000;
                        std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", 0xD800 + (cp >> 10),
                                      0xDC00 + (cp & 0x3FF));
                    } else {
                        std::snprintf(buffer, sizeof buffer, "\\u%04x", cp);
                    }
                    out += buffer;
                }
            }
            out += "\"";
            return;
        }
        case element_type::BOOL: out += value.get_bool().value() ? "true" : "false"; return;
        case element_type::NULL_VALUE: out += "null"; return;
        // Numbers and any other types use simdjson's minified text.
        default: out += std::string(simdjson::minify(value)); return;
    }
}

// Writes the pattern arguments as a JSON array; for example, [{"pathname":"/foo"}] is written as
// [{"pathname":"/foo"}]. The result is part of the entry names that expected_failures.txt lists.
std::string pattern_text(element pattern) {
    std::string out = "[";
    bool first = true;
    for (element arg : pattern.get_array()) {
        if (!first) out += ",";
        first = false;
        write_json(out, arg);
    }
    return out + "]";
}

// json is a view into the document owned by Data's parser, so it is usable only while that parser
// lives.
struct Entry {
    std::size_t index = 0;
    std::string name;  // "<index> <pattern JSON>"
    element json;
};

// parser owns the document that root and every Entry::json refer to. A non-empty load_error means
// loading stopped before any entry was added.
struct Data {
    simdjson::dom::parser parser;
    element root;
    std::vector<Entry> entries;
    std::string load_error;
};

void load(Data& d) {
    const std::string path = std::string(TOVEL_CONFORMANCE_DIR) + "/urlpatterntestdata.json";
    const std::string text = read_file(path);
    if (text.empty()) {
        d.load_error = "cannot read " + path;
        return;
    }
    // Lone surrogates are replaced before parsing, so the JSON reader sees only well-formed
    // escapes.
    if (d.parser.parse(replace_lone_surrogates(text)).get(d.root) != simdjson::SUCCESS) {
        d.load_error = "cannot parse " + path;
        return;
    }
    std::size_t index = 0;
    for (element e : d.root.get_array()) {
        // index is the position in the top-level array, which ties each name to the data's order.
        d.entries.push_back(Entry{index, std::to_string(index) + " " + pattern_text(e["pattern"].value()), e});
        ++index;
    }
}

// The data is loaded on the first call only. Every later call returns the same Data, including any
// load_error.
const Data& data() {
    static Data d;
    // The comma expression runs load and then yields true, tying the load to the one-time
    // initialization of loaded.
    static const bool loaded = (load(d), true);
    (void)loaded;
    return d;
}

// The names listed in expected_failures.txt (lines that are not comments).
std::set<std::string> expected_failures() {
    std::set<std::string> names;
    std::ifstream in(TOVEL_URLPATTERN_EXPECTED_FAILURES);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        names.insert(line);
    }
    return names;
}

// Returns nullopt for a value that is not an object or a key that is missing, so callers can probe
// any element.
std::optional<element> member(element object, std::string_view key) {
    element value;
    if (object.type() != element_type::OBJECT) return std::nullopt;
    if (object.get_object().at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

bool is_string(element e) { return e.type() == element_type::STRING; }
std::string string_of(element e) { return std::string(e.get_string().value()); }

// Returns a reference into init, so assigning through it sets that component. Hash, and any value
// outside the listed cases, maps to init.hash.
std::optional<std::string>& component_member(up::UrlPatternInit& init, up::Component c) {
    switch (c) {
        case up::Component::Protocol: return init.protocol;
        case up::Component::Username: return init.username;
        case up::Component::Password: return init.password;
        case up::Component::Hostname: return init.hostname;
        case up::Component::Port: return init.port;
        case up::Component::Pathname: return init.pathname;
        case up::Component::Search: return init.search;
        case up::Component::Hash: break;
    }
    return init.hash;
}

// A WebIDL URLPatternInit from a JSON object (unknown members ignored).
up::UrlPatternInit init_of(element object) {
    up::UrlPatternInit init;
    for (up::Component c : up::kAllComponents) {
        // A member that is not a string is left unset, as if it were absent.
        if (auto value = member(object, up::component_name(c)); value && is_string(*value)) {
            component_member(init, c) = string_of(*value);
        }
    }
    if (auto base = member(object, "baseURL"); base && is_string(*base)) init.base_url = string_of(*base);
    return init;
}

up::UrlPatternInput input_of(element value) {
    // Anything other than a string goes through init_of; a non-object gives an init with every
    // component unset.
    if (is_string(value)) return string_of(value);
    return init_of(value);
}

// new URLPattern(...pattern) with WebIDL overload resolution: (input,
// baseURL, options) or (input, options).
std::variant<up::UrlPattern, up::PatternError> construct(element pattern) {
    std::vector<element> args;
    for (element arg : pattern.get_array()) args.push_back(arg);
    up::UrlPatternInput input = up::UrlPatternInit{};
    std::optional<std::string> base;
    up::UrlPatternOptions options;
    // Returns false for a non-object. A missing or non-boolean ignoreCase keeps the default
    // option.
    const auto read_options = [&](element e) -> bool {
        if (e.type() != element_type::OBJECT) return false;
        if (auto ignore = member(e, "ignoreCase"); ignore && ignore->type() == element_type::BOOL) {
            options.ignore_case = ignore->get_bool().value();
        }
        return true;
    };
    // With no arguments, the input stays an empty init.
    if (!args.empty()) input = input_of(args[0]);
    if (args.size() >= 2) {
        if (args.size() == 3 || is_string(args[1])) {
            if (!is_string(args[1])) return up::PatternError{"baseURL argument is not a string"};
            base = string_of(args[1]);
            if (args.size() == 3 && !read_options(args[2])) return up::PatternError{"options argument is not an object"};
        } else if (!read_options(args[1])) {
            return up::PatternError{"options argument is not an object"};
        }
    }
    return up::UrlPattern::create_from_input(input, base, options);
}

// The harness's default for a component absent from expected_obj.
std::string default_pattern_string(const Entry& entry, up::Component c, const std::set<std::string>& exactly_empty) {
    const std::string name(up::component_name(c));
    // The default is chosen in order: exactly empty gives "". Then comes the init's own non-empty
    // string. Next is "*" if an earlier component is present, then the base URL's component, and
    // finally "*".
    if (exactly_empty.count(name)) return "";
    const element pattern = entry.json["pattern"].value();
    std::vector<element> args;
    for (element arg : pattern.get_array()) args.push_back(arg);
    const bool init_pattern = !args.empty() && args[0].type() == element_type::OBJECT;
    if (init_pattern) {
        // An own empty string is not returned; it falls through to the rules below.
        if (auto own = member(args[0], name); own && is_string(*own) && !string_of(*own).empty()) {
            return string_of(*own);
        }
        static const std::map<up::Component, std::vector<std::string>> kEarlier = {
            {up::Component::Protocol, {}},
            {up::Component::Username, {}},
            {up::Component::Password, {}},
            {up::Component::Hostname, {"protocol"}},
            {up::Component::Port, {"protocol", "hostname"}},
            {up::Component::Pathname, {"protocol", "hostname", "port"}},
            {up::Component::Search, {"protocol", "hostname", "port", "pathname"}},
            {up::Component::Hash, {"protocol", "hostname", "port", "pathname", "search"}},
        };
        for (const std::string& earlier : kEarlier.at(c)) {
            // The mere presence of an earlier member, of any type, gives "*". For example,
            // {"hostname":"a"} yields port "*" and pathname "*", while protocol falls through to
            // the base or "*".
            if (member(args[0], earlier)) return "*";
        }
    }
    std::optional<std::string> base_text;
    if (init_pattern) {
        if (auto base = member(args[0], "baseURL"); base && is_string(*base)) base_text = string_of(*base);
    } else if (args.size() > 1 && is_string(args[1])) {
        base_text = string_of(args[1]);
    }
    // Username and password never take a value from the base. A base that fails to parse also
    // leads to "*".
    if (base_text && c != up::Component::Username && c != up::Component::Password) {
        auto parsed = url::parse(*base_text);
        if (const auto* base = std::get_if<url::Url>(&parsed)) {
            switch (c) {
                case up::Component::Protocol: return base->scheme;
                case up::Component::Hostname: return base->hostname();
                case up::Component::Port: return base->port_text();
                case up::Component::Pathname: return base->pathname();
                // Query and fragment come without their "?" and "#", and an absent one gives "".
                case up::Component::Search: return base->query.value_or("");
                case up::Component::Hash: return base->fragment.value_or("");
                default: break;
            }
        }
    }
    return "*";
}

std::set<std::string> string_set(std::optional<element> array) {
    std::set<std::string> out;
    // An absent or non-array value gives an empty set.
    if (!array || array->type() != element_type::ARRAY) return out;
    for (element item : array->get_array()) out.insert(string_of(item));
    return out;
}

using Groups = std::map<std::string, std::optional<std::string>>;

// Absent groups are shown as undefined, keys come in map order, and a comma follows every pair;
// for example, {"0":"x","1":undefined,}.
std::string describe(const Groups& groups) {
    std::string out = "{";
    for (const auto& [k, v] : groups) out += "\"" + k + "\":" + (v ? "\"" + *v + "\"" : "undefined") + ",";
    return out + "}";
}

// Runs one entry; returns the ways it differs from its expectations.
std::vector<std::string> run_entry(const Entry& entry) {
    // Problems are collected rather than asserted, so that the test body can compare them against
    // the expected-failures list.
    std::vector<std::string> problems;
    const element json = entry.json;
    const auto expected_obj = member(json, "expected_obj");
    // The pattern is constructed before expected_obj is inspected, because both the error case and
    // the normal case need the result.
    auto constructed = construct(json["pattern"].value());
    if (expected_obj && is_string(*expected_obj) && string_of(*expected_obj) == "error") {
        if (std::holds_alternative<up::UrlPattern>(constructed)) problems.push_back("constructor did not fail");
        return problems;
    }
    if (auto* error = std::get_if<up::PatternError>(&constructed)) {
        problems.push_back("constructor failed: " + error->message);
        return problems;
    }
    const up::UrlPattern& pattern = std::get<up::UrlPattern>(constructed);
    const std::set<std::string> exactly_empty = string_set(member(json, "exactly_empty_components"));
    for (up::Component c : up::kAllComponents) {
        const std::string name(up::component_name(c));
        std::string expected;
        // A component given in expected_obj is compared exactly. Otherwise the harness default
        // applies.
        if (auto given = expected_obj ? member(*expected_obj, name) : std::nullopt) {
            expected = string_of(*given);
        } else {
            expected = default_pattern_string(entry, c, exactly_empty);
        }
        if (pattern.component(c).pattern() != expected) {
            problems.push_back(name + " pattern is \"" + pattern.component(c).pattern() + "\", expected \"" + expected +
                               "\"");
        }
    }

    const auto expected_match = member(json, "expected_match");
    if (!expected_match) return problems;  // constructor-only entry
    std::vector<element> input_args;
    if (auto inputs = member(json, "inputs")) {
        for (element arg : inputs->get_array()) input_args.push_back(arg);
    }
    up::UrlPatternInput input = up::UrlPatternInit{};
    std::optional<std::string> base;
    if (!input_args.empty()) input = input_of(input_args[0]);
    // A second input is taken as the base URL string.
    if (input_args.size() > 1) base = string_of(input_args[1]);

    // test() and exec() run on the same input and base, so their results can be checked against
    // the same expectation.
    const auto tested = pattern.test(input, base);
    const auto executed = pattern.exec(input, base);
    if (is_string(*expected_match) && string_of(*expected_match) == "error") {
        if (!std::holds_alternative<up::PatternError>(tested)) problems.push_back("test() did not fail");
        if (!std::holds_alternative<up::PatternError>(executed)) problems.push_back("exec() did not fail");
        return problems;
    }
    if (auto* error = std::get_if<up::PatternError>(&executed)) {
        problems.push_back("exec() failed: " + error->message);
        return problems;
    }
    // A non-object expected_match, such as null, means no match is expected.
    const bool expect_match = expected_match->type() == element_type::OBJECT;
    if (!std::holds_alternative<bool>(tested) || std::get<bool>(tested) != expect_match) {
        problems.push_back(std::string("test() is not ") + (expect_match ? "true" : "false"));
    }
    const auto& result = std::get<std::optional<up::UrlPatternResult>>(executed);
    if (!expect_match) {
        if (result) problems.push_back("exec() matched");
        return problems;
    }
    if (!result) {
        problems.push_back("exec() did not match");
        return problems;
    }

    // The expected inputs default to the entry's own inputs, unless expected_match lists its own.
    std::vector<element> expected_inputs = input_args;
    if (auto listed = member(*expected_match, "inputs")) {
        expected_inputs.clear();
        for (element arg : listed->get_array()) expected_inputs.push_back(arg);
    }
    if (input_args.empty() && !member(*expected_match, "inputs")) {
        problems.push_back("entry without inputs needs expected inputs");
    }
    if (result->inputs.size() != expected_inputs.size()) {
        problems.push_back("exec() inputs has " + std::to_string(result->inputs.size()) + " elements, expected " +
                           std::to_string(expected_inputs.size()));
    } else {
        for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
            if (input_of(expected_inputs[i]) != result->inputs[i]) {
                const up::UrlPatternInput want = input_of(expected_inputs[i]);
                // The harness compares init records by their eight components only.
                const auto* want_init = std::get_if<up::UrlPatternInit>(&want);
                const auto* got_init = std::get_if<up::UrlPatternInit>(&result->inputs[i]);
                if (want_init && got_init) {
                    up::UrlPatternInit a = *want_init, b = *got_init;
                    // base_url is cleared on both sides, so only the eight components are
                    // compared.
                    a.base_url = b.base_url = std::nullopt;
                    if (a == b) continue;
                }
                problems.push_back("exec() inputs[" + std::to_string(i) + "] differs");
            }
        }
    }

    for (up::Component c : up::kAllComponents) {
        const std::string name(up::component_name(c));
        std::string expected_input;
        Groups expected_groups;
        if (auto given = member(*expected_match, name)) {
            expected_input = string_of((*given)["input"].value());
            for (auto field : (*given)["groups"].get_object()) {
                expected_groups[std::string(field.key)] =
                    field.value.is_null() ? std::nullopt : std::optional<std::string>(string_of(field.value));
            }
        } else if (!exactly_empty.count(name)) {
            // A component absent from the expectation expects an empty input and a group "0" equal
            // to "". An exactly empty component instead expects no groups at all.
            expected_groups["0"] = "";
        }
        const up::ComponentResult& got = (*result)[c];
        // The groups are copied into the same ordered map type, so the comparison does not depend
        // on the order of the result's container.
        const Groups got_groups(got.groups.begin(), got.groups.end());
        if (got.input != expected_input) {
            problems.push_back(name + " input is \"" + got.input + "\", expected \"" + expected_input + "\"");
        }
        if (got_groups != expected_groups) {
            problems.push_back(name + " groups are " + describe(got_groups) + ", expected " +
                               describe(expected_groups));
        }
    }
    return problems;
}

// The test parameter is an entry index into data().entries.
class UrlPatternConformance : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternConformance, Entry) {
    ASSERT_TRUE(data().load_error.empty()) << data().load_error;
    ASSERT_LT(GetParam(), data().entries.size());
    const Entry& entry = data().entries[GetParam()];
    const std::vector<std::string> problems = run_entry(entry);
    // A listed entry must still fail, but its problems are not printed.
    const bool listed = expected_failures().count(entry.name) > 0;
    if (listed) {
        EXPECT_FALSE(problems.empty()) << "entry " << entry.name
                                       << " passes now: remove it from expected_failures.txt";
        return;
    }
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << "entry " << entry.name << ":" << all;
}

// 353 entries in the stored copy; a longer file simply runs the first ones.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternConformance, testing::Range<std::size_t>(0, 353),
                         [](const testing::TestParamInfo<std::size_t>& info) { return std::to_string(info.param); });

// Pins the count, so a changed data file shows up here rather than leaving entries unrun or
// failing ASSERT_LT.
TEST(UrlPatternConformanceData, HasTheEntriesTheSuiteRuns) {
    ASSERT_TRUE(data().load_error.empty()) << data().load_error;
    EXPECT_EQ(data().entries.size(), 353u);
}

// TEST_P only looks names up, so without this test a name in the list that matches no entry would
// never be noticed.
TEST(UrlPatternConformanceData, ExpectedFailuresNameExistingEntries) {
    ASSERT_TRUE(data().load_error.empty()) << data().load_error;
    std::set<std::string> names;
    for (const Entry& e : data().entries) names.insert(e.name);
    for (const std::string& listed : expected_failures()) {
        EXPECT_TRUE(names.count(listed)) << "expected_failures.txt names no entry of the data: " << listed;
    }
}

}  // namespace
