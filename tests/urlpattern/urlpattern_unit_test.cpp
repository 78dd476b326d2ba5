// The pieces of the URL Pattern library that the conformance data does not
// isolate: the tokenizer's errors, the ECMAScript-to-PCRE2 translation, the
// regex-provider seam, error texts, and matching already parsed URLs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url/pattern/regex_provider.h"
#include "platform/url/pattern/tokenizer.h"
#include "platform/url/pattern/urlpattern.h"
#include "platform/url/url.h"

namespace {

namespace up = platform::urlpattern;
namespace in = platform::urlpattern::internal;
namespace url = platform::url;

// Gives one letter per token so a whole tokenization compares as a short string: braces for Open
// and Close, R regexp, N name, c char, e escaped char, m modifier, * asterisk, $ end and ! invalid
// char.
std::string type_letters(const std::vector<in::Token>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        switch (t.type) {
            case in::TokenType::Open: out += '{'; break;
            case in::TokenType::Close: out += '}'; break;
            case in::TokenType::Regexp: out += 'R'; break;
            case in::TokenType::Name: out += 'N'; break;
            case in::TokenType::Char: out += 'c'; break;
            case in::TokenType::EscapedChar: out += 'e'; break;
            case in::TokenType::OtherModifier: out += 'm'; break;
            case in::TokenType::Asterisk: out += '*'; break;
            case in::TokenType::End: out += '$'; break;
            case in::TokenType::InvalidChar: out += '!'; break;
        }
    }
    return out;
}

// Each row gives a pattern, its expected letters from type_letters and each token's value in
// order, with the End token's value always empty. Traced: "/:id(\\d+)?" gives c "/", N "id"
// without its colon, R "\\d+" without its parentheses, m "?", then $; an escaped ":" keeps only
// the character, not the backslash.
TEST(Tokenizer, SplitsPatternsIntoTokens) {
    struct Row {
        const char* input;
        const char* types;
        std::vector<std::string> values;
    };
    const Row rows[] = {
        {"/:id(\\d+)?", "cNRm$", {"/", "id", "\\d+", "?", ""}},
        {"{a\\:}*", "{ce}*$", {"{", "a", ":", "}", "*", ""}},
        {":caf\xC3\xA9+", "Nm$", {"caf\xC3\xA9", "+", ""}},
        {"((?:a)|b)", "R$", {"(?:a)|b", ""}},
    };
    for (const Row& row : rows) {
        // With the Strict policy a fault makes tokenize return a PatternError instead of a token
        // list.
        auto tokens = in::tokenize(row.input, in::TokenizePolicy::Strict);
        // ASSERT stops the test at the first row that does not tokenize, because the std::get
        // below would throw on the error alternative.
        ASSERT_TRUE(std::holds_alternative<std::vector<in::Token>>(tokens)) << row.input;
        const auto& list = std::get<std::vector<in::Token>>(tokens);
        EXPECT_EQ(type_letters(list), row.types) << row.input;
        std::vector<std::string> values;
        for (const auto& t : list) values.push_back(t.value);
        EXPECT_EQ(values, row.values) << row.input;
    }
}

// Each row fixes only a fragment of the message, found with find(), but that fragment includes the
// reported index: "ab:" points at 2 where the colon stands, and "((a))" points at 0, the outer
// parenthesis, not the inner group.
TEST(Tokenizer, StrictPolicyReportsWhereTheErrorIs) {
    struct Row {
        const char* input;
        const char* message_part;
    };
    const Row rows[] = {
        {"ab:", "must be followed by a name at index 2"},
        {"x\\", "escapes nothing at index 1"},
        {"/(?x)", "must not start with \"?\" at index 1"},
        {"((a))", "capturing groups are not allowed) at index 0"},
        {"(caf\xC3\xA9)", "only ASCII characters at index 0"},
        {"a()", "is empty at index 1"},
        {"(abc", "is not closed at index 0"},
    };
    for (const Row& row : rows) {
        auto tokens = in::tokenize(row.input, in::TokenizePolicy::Strict);
        ASSERT_TRUE(std::holds_alternative<up::PatternError>(tokens)) << row.input;
        EXPECT_NE(std::get<up::PatternError>(tokens).message.find(row.message_part), std::string::npos)
            << row.input << ": " << std::get<up::PatternError>(tokens).message;
    }
}

TEST(Tokenizer, LenientPolicyKeepsGoingWithInvalidChars) {
    // What the constructor-string parser relies on to find "://" and the
    // port's ":" in "http://[::1]:8080".
    auto tokens = in::tokenize("http://[::1]:8080", in::TokenizePolicy::Lenient);
    // In Lenient mode a fault becomes an InvalidChar token and tokenizing goes on: each colon not
    // followed by a name (one after "http", two inside the brackets, one before the port) shows as
    // "!" among the 17 other characters, then $.
    ASSERT_TRUE(std::holds_alternative<std::vector<in::Token>>(tokens));
    EXPECT_EQ(type_letters(std::get<std::vector<in::Token>>(tokens)), "cccc!ccc!!cc!cccc$");
}

// Compiles an ECMAScript expression with the PCRE2 provider.
std::shared_ptr<const up::CompiledRegex> compile_es(const std::string& source, bool ignore_case = false) {
    // compile returns a variant holding either the compiled regex or the engine's error text.
    auto compiled = up::pcre2_regex_provider().compile(source, ignore_case);
    // A refusal is recorded as a non-fatal failure and null is returned, so a loop over rows can
    // skip that row and check the rest.
    if (auto* error = std::get_if<std::string>(&compiled)) {
        ADD_FAILURE() << source << " does not compile: " << *error;
        return nullptr;
    }
    return std::get<std::shared_ptr<const up::CompiledRegex>>(compiled);
}

// Every source is wrapped in ^ and $ so a match must cover the whole subject, and only match
// versus no match is compared, not the captured groups.
TEST(EcmaScriptRegex, MeansWhatEcmaScriptMeansWithTheVFlag) {
    struct Row {
        const char* source;
        const char* subject;
        bool matches;
    };
    const Row rows[] = {
        // "." stops at every ECMAScript line terminator, not only "\n".
        {"^.$", "a", true},
        {"^.$", "\r", false},
        {"^.$", "\xE2\x80\xA8", false},
        {"^(?s:.)$", "\n", true},
        // "\s" is ECMAScript's white space, Unicode spaces included.
        {"^\\s$", "\xC2\xA0", true},
        {"^\\s$", "\xEF\xBB\xBF", true},
        {"^[\\S]$", "\xE3\x80\x80", false},
        // "\v" is the vertical tab, not PCRE2's vertical-space class.
        {"^\\v$", "\x0B", true},
        {"^\\v$", "\n", false},
        {"^\\d$", "\xD9\xA3", false},  // Arabic-Indic three: \d is ASCII only
        {"^\\u{1F6B2}$", "\xF0\x9F\x9A\xB2", true},
        {"^\\ud83d\\udeb2$", "\xF0\x9F\x9A\xB2", true},
        {"^\\x41\\cJ$", "A\n", true},
        // Class set operations and strings of the v flag.
        {"^[[a-z]--[aeiou]]$", "b", true},
        {"^[[a-z]--[aeiou]]$", "e", false},
        {"^[\\w&&\\d]$", "5", true},
        {"^[\\w&&\\d]$", "x", false},
        {"^[^[a-c]]$", "d", true},
        {"^[^[a-c]]$", "b", false},
        {"^[\\q{abc|d}x]$", "abc", true},
        {"^[\\q{abc|d}x]$", "ab", false},
        {"^[\\q{a|ab}]c$", "abc", true},
        {"^[^]$", "\n", true},
        {"^[]?$", "", true},
        // Property names as ECMAScript spells them.
        {"^\\p{Script=Greek}$", "\xCE\xB1", true},
        {"^\\p{Script=Greek}$", "a", false},
        {"^\\p{Letter}$", "\xC3\xA9", true},
        {"^[\\p{gc=Nd}]$", "\xD9\xA3", true},
        {"^\\P{Assigned}$", "\xF4\x8F\xBF\xBF", true},
        // "$" does not match before a final "\n".
        {"^a$", "a\n", false},
        // A reference to a group that took no part matches "".
        {"^(?:(a)|b)\\1$", "b", true},
        {"^(?<x>a)\\k<x>$", "aa", true},
    };
    for (const Row& row : rows) {
        auto regex = compile_es(row.source);
        // Rows that failed to compile were already reported by compile_es.
        if (!regex) continue;
        // exec returns an optional group list; has_value alone separates a match from no match.
        EXPECT_EQ(regex->exec(row.subject).has_value(), row.matches) << row.source << " on \"" << row.subject << "\"";
    }
}

// Each source must yield the error alternative; the message text is not checked here, only the
// refusal.
TEST(EcmaScriptRegex, RejectsWhatEcmaScriptRejectsEvenWherePcre2WouldNot) {
    const char* rows[] = {
        "\\m",          // unknown escape
        "\\-",          // "\-" only inside a class
        "a**",          // PCRE2's possessive quantifier
        "a{",           // lone quantifier bracket
        "x}",
        "]",
        "{2}",
        "a{2,1}",
        "(?=a)*",       // quantified lookahead
        "(?#note)",     // PCRE2 comment group
        "(?|a)",        // PCRE2 branch reset
        "\\01",         // octal escape
        "\\x4",
        "\\u{110000}",
        "[a-]",         // "-" must be escaped with the v flag
        "[a(]",
        "[a&&&b]",
        "[a--b&&c]",    // mixed operators need nesting
        "[a-c--b]",     // a range as an operand of "--"
        "[z-a]",
        "[^\\q{ab}]",   // a negated class cannot hold strings
        "\\p{Greek}",   // a script needs "Script="
        "\\p{Nonsense}",
        "\\ud800",      // a lone surrogate cannot occur in UTF-8 text
    };
    for (const char* source : rows) {
        auto compiled = up::pcre2_regex_provider().compile(source, false);
        EXPECT_TRUE(std::holds_alternative<std::string>(compiled)) << source << " should not compile";
    }
}

TEST(EcmaScriptRegex, IgnoreCaseFoldsUnicodeLetters) {
    auto regex = compile_es("^stra\\u00dfe \\u00c9t\\u00e9$", true);
    ASSERT_TRUE(regex);
    EXPECT_TRUE(regex->exec("STRA\xC3\x9F" "E \xC3\xA9T\xC3\x89").has_value());
}

// exec puts the whole match at index 0 and one entry per capturing group after it; a group that
// took no part is an empty optional, not "", so on "b" group 1 is unset while group 2 holds "b".
TEST(EcmaScriptRegex, ReportsUnsetGroupsAsAbsent) {
    auto regex = compile_es("^(a)?(b)$");
    ASSERT_TRUE(regex);
    const auto groups = regex->exec("b");
    ASSERT_TRUE(groups.has_value());
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0], "b");
    EXPECT_FALSE((*groups)[1].has_value());
    EXPECT_EQ((*groups)[2], "b");
}

up::UrlPattern make(std::string_view pattern, std::optional<std::string_view> base = std::nullopt,
                    up::UrlPatternOptions options = {}) {
    auto created = up::UrlPattern::create(pattern, base, options);
    if (auto* error = std::get_if<up::PatternError>(&created)) {
        ADD_FAILURE() << pattern << ": " << error->message;
        return std::get<up::UrlPattern>(up::UrlPattern::create("*://*"));
    }
    // Moving out of the variant avoids copying the compiled pattern.
    return std::get<up::UrlPattern>(std::move(created));
}

TEST(UrlPattern, ErrorTextsNameTheComponentAndTheFault) {
    struct Row {
        const char* pattern;
        const char* message;
    };
    const Row rows[] = {
        {"http://[::1]:8080", "hostname \"[::1]\": invalid name; \":\" must be followed by a name at index 1"},
        {"https://example.com/:id/:id", "pathname \"/:id/:id\": duplicate group name \"id\""},
        {"https://example.com/{a", "pathname \"/{a\": the group \"{\" at index 1 must be closed by \"}\", found the end of "
                                   "the pattern at index 3"},
        {"https://exa mple.com", "hostname \"exa mple.com\": \"exa mple.com\" is not a valid hostname"},
        {"https://example.com:99999", "port \"99999\": \"99999\" is not a valid port"},
        {"/relative", "a relative pattern needs a base URL"},
    };
    for (const Row& row : rows) {
        auto created = up::UrlPattern::create(row.pattern);
        ASSERT_TRUE(std::holds_alternative<up::PatternError>(created)) << row.pattern;
        EXPECT_EQ(std::get<up::PatternError>(created).message, row.message) << row.pattern;
    }
}

// rfind(prefix, 0) == 0 checks that the message starts with the prefix; the rest comes from the
// regex engine, so only the "nothing to repeat" fragment is pinned.
TEST(UrlPattern, RegularExpressionErrorsComeFromTheEngine) {
    auto created = up::UrlPattern::create("https://example.com/(a**)");
    ASSERT_TRUE(std::holds_alternative<up::PatternError>(created));
    const std::string& message = std::get<up::PatternError>(created).message;
    EXPECT_EQ(message.rfind("pathname \"/(a**)\": invalid regular expression /", 0), 0u) << message;
    EXPECT_NE(message.find("nothing to repeat"), std::string::npos) << message;
}

// Each URL is matched twice, parsed and as text, and both results must equal the expected one. The
// upper-case host matches since parsing lowers it; the URL without a port has none, so it misses
// 8443; "{*.}?" needs a dot after any prefix, so "eviltovel" fails; ":page" takes one segment, so
// "/home/more" fails.
TEST(UrlPattern, MatchesParsedUrlsAsItMatchesTheirText) {
    const up::UrlPattern server = make("https://tovel.example:8443/*");
    const up::UrlPattern any_sub = make("https://{*.}?tovel.example/app/:page");
    struct Row {
        const up::UrlPattern* pattern;
        const char* url;
        bool matches;
    };
    const Row rows[] = {
        {&server, "https://tovel.example:8443/", true},
        {&server, "https://TOVEL.example:8443/a/b?q=1#f", true},
        {&server, "https://tovel.example/", false},
        {&server, "http://tovel.example:8443/", false},
        {&server, "https://tovel.example.evil:8443/", false},
        {&any_sub, "https://eu.tovel.example/app/home", true},
        {&any_sub, "https://tovel.example/app/home", true},
        {&any_sub, "https://eviltovel.example/app/home", false},
        {&any_sub, "https://eu.tovel.example/app/home/more", false},
    };
    for (const Row& row : rows) {
        auto parsed = url::parse(row.url);
        ASSERT_TRUE(std::holds_alternative<url::Url>(parsed)) << row.url;
        EXPECT_EQ(row.pattern->test(std::get<url::Url>(parsed)), row.matches) << row.url;
        // Matching text returns a variant because the string may not parse; the bool alternative
        // holds the answer.
        const auto by_text = row.pattern->test(std::string(row.url));
        ASSERT_TRUE(std::holds_alternative<bool>(by_text)) << row.url;
        EXPECT_EQ(std::get<bool>(by_text), row.matches) << row.url;
    }
}

// On a parsed Url, exec records one input, its serialized href, and lists each component's named
// groups in pattern order.
TEST(UrlPattern, ExecOnAParsedUrlGivesGroupsAndItsHref) {
    const up::UrlPattern pattern = make("https://:sub.tovel.example/:section/:rest*");
    auto parsed = url::parse("https://eu.tovel.example/docs");
    ASSERT_TRUE(std::holds_alternative<url::Url>(parsed));
    const auto result = pattern.exec(std::get<url::Url>(parsed));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->inputs.size(), 1u);
    EXPECT_EQ(std::get<std::string>(result->inputs[0]), "https://eu.tovel.example/docs");
    const std::vector<up::GroupValue> hostname_groups = {{"sub", "eu"}};
    // ":rest*" matched nothing here, so its value is nullopt rather than "".
    const std::vector<up::GroupValue> path_groups = {{"section", "docs"}, {"rest", std::nullopt}};
    EXPECT_EQ((*result)[up::Component::Hostname].groups, hostname_groups);
    EXPECT_EQ((*result)[up::Component::Pathname].groups, path_groups);
}

TEST(UrlPattern, ComponentsCanBeMatchedOneByOne) {
    // The access check adds its own rules per component on top, so each
    // component is reachable with its pattern string and matcher.
    const up::UrlPattern pattern = make("https://tovel.example");
    // Components the pattern string leaves out differ: the port pattern is empty while pathname
    // and search become the wildcard "*".
    EXPECT_EQ(pattern.component(up::Component::Hostname).pattern(), "tovel.example");
    EXPECT_EQ(pattern.component(up::Component::Port).pattern(), "");
    EXPECT_EQ(pattern.component(up::Component::Pathname).pattern(), "*");
    EXPECT_EQ(pattern.component(up::Component::Search).pattern(), "*");
    EXPECT_TRUE(pattern.component(up::Component::Hostname).matches("tovel.example"));
    EXPECT_FALSE(pattern.component(up::Component::Hostname).matches("tovel.example.evil"));
    EXPECT_TRUE(pattern.component(up::Component::Pathname).matches("/any/path"));
    // match gives the input together with the named groups; a pattern without groups gives an
    // empty list.
    const auto matched = pattern.component(up::Component::Hostname).match("tovel.example");
    ASSERT_TRUE(matched.has_value());
    EXPECT_EQ(matched->input, "tovel.example");
    EXPECT_TRUE(matched->groups.empty());
    // Invalid UTF-8 in a value is read with U+FFFD and simply does not match.
    EXPECT_FALSE(pattern.component(up::Component::Hostname).matches("tovel\xFF.example"));
    // For ":a" the replacement character is an ordinary segment character, so this value matches.
    EXPECT_TRUE(make("https://x/:a").component(up::Component::Pathname).matches("/\xFF"));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
    // The options {true} turn on ignore case for this pattern.
    const up::UrlPattern pattern = make("https://tovel.example/Docs?Q#F", std::nullopt, {true});
    const std::vector<std::pair<const char*, bool>> rows = {
        {"https://tovel.example/docs?q#f", true},
        {"https://tovel.example/DOCS?Q#F", true},
        {"https://tovel.example/docs/x?q#f", false},
    };
    for (const auto& [input, matches] : rows) {
        const auto result = pattern.test(std::string(input));
        ASSERT_TRUE(std::holds_alternative<bool>(result));
        EXPECT_EQ(std::get<bool>(result), matches) << input;
    }
    // Without the option, "/Docs" does not match "/docs".
    EXPECT_FALSE(std::get<bool>(make("https://tovel.example/Docs").test(std::string("https://tovel.example/docs"))));
}

TEST(UrlPattern, InitRecordsTakeTheirBaseUrlInsideTheRecord) {
    up::UrlPatternInit init;
    init.pathname = "/a/:b";
    // A relative pathname with the base passed as a separate argument is refused; the base must
    // sit in the record's base_url.
    EXPECT_TRUE(std::holds_alternative<up::PatternError>(
        up::UrlPattern::create_from_input(init, std::string_view("https://tovel.example"))));
    init.base_url = "https://tovel.example/x/";
    auto created = up::UrlPattern::create(init);
    ASSERT_TRUE(std::holds_alternative<up::UrlPattern>(created));
    const up::UrlPattern& pattern = std::get<up::UrlPattern>(created);
    // Protocol and hostname come from base_url, while the username, given by neither, becomes "*".
    EXPECT_EQ(pattern.protocol(), "https");
    EXPECT_EQ(pattern.hostname(), "tovel.example");
    EXPECT_EQ(pattern.username(), "*");
    up::UrlPatternInit input;
    input.pathname = "/a/7";
    // The same rule holds for the input record: a separate base string is an error, a base_url
    // inside the record lets "/a/7" match.
    EXPECT_TRUE(std::holds_alternative<up::PatternError>(pattern.test(input, std::string_view("https://tovel.example"))));
    input.base_url = "https://tovel.example";
    EXPECT_TRUE(std::get<bool>(pattern.test(input)));
}

TEST(UrlPattern, HasRegexpGroupsOnlyForCustomRegularExpressions) {
    // Only a group with its own parenthesised expression counts: ":id" and "*" use built-in
    // expressions, and the per-component query shows that only the pathname holds one.
    EXPECT_FALSE(make("https://*.example/:id/*").has_regexp_groups());
    EXPECT_TRUE(make("https://example/:id(\\d+)").has_regexp_groups());
    EXPECT_TRUE(make("https://example/:id(\\d+)").component(up::Component::Pathname).has_regexp_groups());
    EXPECT_FALSE(make("https://example/:id(\\d+)").component(up::Component::Hostname).has_regexp_groups());
}

// A provider that refuses everything and remembers what it was asked.
class RefusingProvider : public up::RegexProvider {
public:
    // mutable so the const compile override can record every pattern it receives.
    mutable std::vector<std::string> asked;
    std::variant<std::shared_ptr<const up::CompiledRegex>, std::string> compile(std::string_view pattern,
                                                                                bool) const override {
        asked.emplace_back(pattern);
        // Refusing every pattern makes create fail at the first component it compiles.
        return std::string("refused");
    }
};

// Protocol is compiled first and creation stops at its refusal, so the provider is asked exactly
// once, with "^https$", the anchored expression built from "https"; the message wraps that source
// in slashes followed by the provider's text.
TEST(UrlPattern, CompilesThroughTheGivenProvider) {
    RefusingProvider provider;
    auto created = up::UrlPattern::create("https://example.com/:id", std::nullopt, {}, &provider);
    ASSERT_TRUE(std::holds_alternative<up::PatternError>(created));
    EXPECT_EQ(std::get<up::PatternError>(created).message,
              "protocol \"https\": invalid regular expression /^https$/: refused");
    EXPECT_EQ(provider.asked, std::vector<std::string>{"^https$"});
}

}  // namespace
