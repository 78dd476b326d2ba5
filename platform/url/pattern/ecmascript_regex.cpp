/*
 * Translates an ECMAScript regular expression, with character classes read in the "v" flag syntax,
 * into PCRE2 pattern text, or reports the first syntax error with its offset in code points. The
 * input is decoded to code points once, and a recursive-descent Translator walks it with a single
 * cursor, appending PCRE2 text to one output string as it recognises each construct: disjunction,
 * alternative, term, then escapes, groups, quantifiers and classes. Classes are gathered into
 * ClassSet values, which keep plain class items, one-code-point fragments and multi-code-point
 * strings apart until the class is complete. They are then rendered, using lookaheads where a
 * PCRE2 class cannot express the set. The s flag is state that modifier groups change and group
 * ends restore, and every step checks the shared error slot, so nothing after the first failure is
 * reported.
 */
#include "platform/url/pattern/ecmascript_regex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/url/pattern/code_points.h"
#include "platform/url/pattern/identifier_chars.h"

namespace platform::urlpattern::internal {
namespace {

// ECMAScript WhiteSpace and LineTerminator, the members of \s.
constexpr std::string_view kWhiteSpaceItems =
    "\\x{9}-\\x{d}\\x{20}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";
// What "." matches without the s flag: anything but a LineTerminator.
constexpr std::string_view kDot = "[^\\x{a}\\x{d}\\x{2028}\\x{2029}]";
// Matches any one code point whatever the surrounding s flag, because the inline group sets
// dot-all for itself alone.
constexpr std::string_view kAnyCodePoint = "(?s:.)";
// An empty negative lookahead always fails; it stands for an empty set such as "[]".
constexpr std::string_view kNothing = "(?!)";

// Characters that ECMAScript allows as identity escapes outside classes, such as "\." or "\(".
constexpr std::string_view kSyntaxCharacters = "^$\\.*+?()[]{}|";

// Only ASCII code points can be members, so a non-ASCII code point whose low byte equals a listed
// character is not mistaken for it.
bool is_in(char32_t cp, std::string_view set) { return cp < 0x80 && set.find(static_cast<char>(cp)) != set.npos; }

// Lower-case hex without leading zeros, e.g. 0x2028 becomes "2028"; 16 bytes is ample for any
// 32-bit value.
std::string hex(char32_t cp) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(cp));
    return buffer;
}

// A code point as PCRE2 literal text, safe inside and outside classes.
std::string literal(char32_t cp) {
    // Everything except ASCII letters and digits is hex-escaped, e.g. "." becomes "\x{2e}" and "-"
    // becomes "\x{2d}", so no character can act as PCRE2 syntax, whether or not it sits inside a
    // class.
    if (is_ascii_alpha(cp) || is_ascii_digit(cp)) return std::string(1, static_cast<char>(cp));
    return "\\x{" + hex(cp) + "}";
}

// One Unicode general category under each name ECMAScript accepts; other_alias is empty when there
// is none.
struct GeneralCategory {
    std::string_view short_name;
    std::string_view long_name;
    std::string_view other_alias;
};
// Searched in order by general_category; each short name is what reaches PCRE2 in \p{...}.
constexpr std::array<GeneralCategory, 38> kGeneralCategories = {{
    {"L", "Letter", ""},           {"LC", "Cased_Letter", ""},       {"Lu", "Uppercase_Letter", ""},
    {"Ll", "Lowercase_Letter", ""}, {"Lt", "Titlecase_Letter", ""},   {"Lm", "Modifier_Letter", ""},
    {"Lo", "Other_Letter", ""},     {"M", "Mark", "Combining_Mark"}, {"Mn", "Nonspacing_Mark", ""},
    {"Mc", "Spacing_Mark", ""},     {"Me", "Enclosing_Mark", ""},     {"N", "Number", ""},
    {"Nd", "Decimal_Number", "digit"}, {"Nl", "Letter_Number", ""},   {"No", "Other_Number", ""},
    {"P", "Punctuation", "punct"},  {"Pc", "Connector_Punctuation", ""}, {"Pd", "Dash_Punctuation", ""},
    {"Ps", "Open_Punctuation", ""}, {"Pe", "Close_Punctuation", ""},  {"Pi", "Initial_Punctuation", ""},
    {"Pf", "Final_Punctuation", ""}, {"Po", "Other_Punctuation", ""}, {"S", "Symbol", ""},
    {"Sm", "Math_Symbol", ""},      {"Sc", "Currency_Symbol", ""},    {"Sk", "Modifier_Symbol", ""},
    {"So", "Other_Symbol", ""},     {"Z", "Separator", ""},           {"Zs", "Space_Separator", ""},
    {"Zl", "Line_Separator", ""},   {"Zp", "Paragraph_Separator", ""}, {"C", "Other", ""},
    {"Cc", "Control", "cntrl"},     {"Cf", "Format", ""},             {"Cs", "Surrogate", ""},
    {"Co", "Private_Use", ""},      {"Cn", "Unassigned", ""},
}};

// Binary properties that ECMAScript accepts in \p{...} (ECMA-262 table
// "Binary Unicode property aliases"); PCRE2 knows them by the same names.
constexpr std::string_view kBinaryProperties[] = {
    "ASCII", "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Any", "Bidi_Control", "Bidi_C",
    "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded", "CWCF",
    "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL", "Changes_When_NFKC_Casefolded", "CWKCF",
    "Changes_When_Titlecased", "CWT", "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point",
    "DI", "Deprecated", "Dep", "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic", "ExtPict", "Extender",
    "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext", "Hex_Digit", "Hex", "IDS_Binary_Operator",
    "IDSB", "IDS_Trinary_Operator", "IDST", "ID_Continue", "IDC", "ID_Start", "IDS", "Ideographic", "Ideo",
    "Join_Control", "Join_C", "Logical_Order_Exception", "LOE", "Lowercase", "Lower", "Math",
    "Noncharacter_Code_Point", "NChar", "Pattern_Syntax", "Pat_Syn", "Pattern_White_Space", "Pat_WS",
    "Quotation_Mark", "QMark", "Radical", "Regional_Indicator", "RI", "Sentence_Terminal", "STerm", "Soft_Dotted",
    "SD", "Terminal_Punctuation", "Term", "Unified_Ideograph", "UIdeo", "Uppercase", "Upper", "Variation_Selector",
    "VS", "White_Space", "space", "XID_Continue", "XIDC", "XID_Start", "XIDS",
};

// Accepts the short name, long name or extra alias, e.g. "Lowercase_Letter" and "Ll" both give
// "Ll"; "LC" is returned as "L&", the PCRE2 spelling of a cased letter. An empty alias is skipped,
// so it never matches.
std::optional<std::string_view> general_category(std::string_view name) {
    for (const auto& gc : kGeneralCategories) {
        if (name == gc.short_name || name == gc.long_name || (!gc.other_alias.empty() && name == gc.other_alias)) {
            return gc.short_name == "LC" ? std::string_view("L&") : gc.short_name;
        }
    }
    return std::nullopt;
}

// Exact, case-sensitive match against the list.
bool is_binary_property(std::string_view name) {
    return std::find(std::begin(kBinaryProperties), std::end(kBinaryProperties), name) != std::end(kBinaryProperties);
}

// The members of a character class in PCRE2 terms. Everything in `items` and
// `alternatives` matches exactly one code point; `strings` come from \q{...}.
struct ClassSet {
    std::string items;                      // contents of a PCRE2 [...]
    std::vector<std::string> alternatives;  // one-code-point fragments a PCRE2 class cannot hold
    std::vector<std::u32string> strings;    // multi-code-point (or empty) strings

    // Union of two sets; the parts are appended, and duplicates are harmless in PCRE2 classes and
    // alternations.
    void add(ClassSet other) {
        items += other.items;
        for (auto& a : other.alternatives) alternatives.push_back(std::move(a));
        for (auto& s : other.strings) strings.push_back(std::move(s));
    }

    // A fragment matching one code point of the set (its strings left out).
    std::string single_code_point() const {
        // With no alternatives, an empty set becomes kNothing rather than "[]", e.g. items "a-z"
        // gives "[a-z]".
        if (alternatives.empty()) return items.empty() ? std::string(kNothing) : "[" + items + "]";
        // A single fragment is already a one-code-point unit, so no extra group is needed.
        if (items.empty() && alternatives.size() == 1) return alternatives.front();
        std::string out = "(?:";
        bool first = true;
        if (!items.empty()) {
            out += "[" + items + "]";
            first = false;
        }
        for (const auto& a : alternatives) {
            if (!first) out += "|";
            out += a;
            first = false;
        }
        return out + ")";
    }

    // The whole set: the longest strings are tried first, as ECMAScript does.
    std::string fragment() const {
        // A copy is sorted so the set stays const and fragment() can run more than once.
        if (strings.empty()) return single_code_point();
        std::vector<std::u32string> sorted = strings;
        // The stable sort keeps equal-length strings in their source order, e.g. \q{abc|de} plus
        // "f" gives "(?:abc|de|[f])", so "abc" is tried before "de" and the single code points
        // come last.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
        std::string out = "(?:";
        for (const auto& s : sorted) {
            // Every code point goes through literal(), so strings can hold any character without
            // escaping issues.
            for (char32_t cp : s) out += literal(cp);
            out += "|";
        }
        return out + single_code_point() + ")";
    }
};

// Holds one parse: construct it, call run() once, and read the result. The cursor, output and
// error state are not reset between calls.
class Translator {
public:
    // Offsets in error messages count decoded code points, not bytes of the UTF-8 input.
    explicit Translator(std::string_view pattern) : src_(decode_utf8(pattern)) {}

    // Returns the PCRE2 text or an error, never both. Once an error is set, the partial output is
    // discarded.
    std::variant<std::string, RegexTranslationError> run() {
        disjunction();
        // alternative() stops only at "|" or ")" and disjunction() consumes each "|", so text left
        // over at the top level can only begin with an unbalanced ")", unless the error is already
        // set.
        if (!error_ && !at_end()) {
            fail(peek() == U')' ? "unmatched \")\"" : "unexpected character");
        }
        // error_position_ is where the first failure was recorded, e.g. "nothing to repeat at
        // offset 0" for the pattern "*".
        if (error_) return RegexTranslationError{*error_ + " at offset " + std::to_string(error_position_)};
        return std::move(out_);
    }

private:
    bool at_end() const { return pos_ >= src_.size(); }
    // Returns 0 past the end. Callers that test for a character which could be a literal NUL also
    // test at_end(), so the two cases stay apart.
    char32_t peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : 0; }
    bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }

    // Only the first failure counts. Later calls, made while unwinding, keep the original message
    // and offset.
    void fail(std::string message) {
        if (error_) return;
        error_ = std::move(message);
        error_position_ = pos_;
    }

    // Alternatives are emitted in source order with "|" between them, so PCRE2 sees the same
    // alternation structure.
    void disjunction() {
        alternative();
        while (!error_ && !at_end() && peek() == U'|') {
            out_ += '|';
            ++pos_;
            alternative();
        }
    }

    void alternative() {
        while (!error_ && !at_end() && peek() != U'|' && peek() != U')') term();
    }

    // Consumes one atom or assertion and then any quantifier after it; on error the cursor may
    // stop anywhere, since run() discards the output.
    void term() {
        const char32_t c = peek();
        bool quantifiable = true;
        switch (c) {
            case U'^':
            case U'$':
                out_ += static_cast<char>(c);
                ++pos_;
                quantifiable = false;
                break;
            case U'\\':
                // Word-boundary assertions are the only escapes that cannot take a quantifier, so
                // they are handled before atom_escape().
                if (peek(1) == U'b' || peek(1) == U'B') {
                    out_ += '\\';
                    out_ += static_cast<char>(peek(1));
                    pos_ += 2;
                    quantifiable = false;
                } else {
                    atom_escape();
                }
                break;
            case U'(':
                quantifiable = group();
                break;
            case U'.':
                // Without the s flag, "." must not match any ECMAScript line terminator, which
                // kDot lists explicitly.
                out_ += dot_all_ ? std::string_view(".") : kDot;
                ++pos_;
                break;
            case U'[': {
                ClassSet set;
                // On failure the class has already called fail(), so nothing is appended.
                if (!character_class(set)) return;
                out_ += set.fragment();
                break;
            }
            case U'*':
            case U'+':
            case U'?':
                fail("nothing to repeat");
                return;
            case U'{':
                // A lone "{" is a syntax error here, e.g. "{2}" at the start of a term is "nothing
                // to repeat", while "{a" is "lone quantifier brackets".
                fail(quantifier_braces_ahead() ? "nothing to repeat" : "lone quantifier brackets");
                return;
            case U'}':
                fail("lone quantifier brackets");
                return;
            case U']':
                fail("lone \"]\"");
                return;
            default:
                out_ += literal(c);
                ++pos_;
                break;
        }
        if (error_) return;
        // Assertions (^, $, \b, \B and lookarounds) may not be followed by a quantifier, e.g. "^*"
        // fails instead of being passed to PCRE2.
        if (quantifiable) {
            quantifier();
        } else if (is_quantifier_start()) {
            fail("an assertion cannot be repeated");
        }
    }

    bool is_quantifier_start() const {
        const char32_t c = peek();
        return !at_end() && (c == U'*' || c == U'+' || c == U'?' || c == U'{');
    }

    // Whether "{" at the current position starts {n}, {n,} or {n,m}.
    bool quantifier_braces_ahead(std::size_t* length = nullptr) const {
        // i starts just after "{". One or more digits are required, then an optional comma with
        // optional digits, then "}". "{,5}" is not a quantifier.
        std::size_t i = pos_ + 1;
        const auto digits = [&] {
            const std::size_t start = i;
            while (i < src_.size() && is_ascii_digit(src_[i])) ++i;
            return i > start;
        };
        if (!digits()) return false;
        if (i < src_.size() && src_[i] == U',') {
            ++i;
            digits();
        }
        if (i >= src_.size() || src_[i] != U'}') return false;
        // The length counts from "{" through "}", e.g. "{2,5}" gives 5.
        if (length) *length = i + 1 - pos_;
        return true;
    }

    void quantifier() {
        if (!is_quantifier_start()) return;
        if (peek() == U'{') {
            std::size_t length = 0;
            if (!quantifier_braces_ahead(&length)) {
                fail("incomplete quantifier");
                return;
            }
            // The text between the braces. Only a comma followed by digits has an upper bound to
            // check, so "{3}" and "{3,}" skip the comparison.
            const std::u32string body = src_.substr(pos_ + 1, length - 2);
            const auto comma = body.find(U',');
            if (comma != std::u32string::npos && comma + 1 < body.size()) {
                const auto number = [](std::u32string_view digits) {
                    // Compared as numbers without overflow: longer means larger
                    // once leading zeros are gone.
                    while (digits.size() > 1 && digits.front() == U'0') digits.remove_prefix(1);
                    return digits;
                };
                const auto low = number(std::u32string_view(body).substr(0, comma));
                const auto high = number(std::u32string_view(body).substr(comma + 1));
                // After stripping leading zeros, the longer number is the larger and equal lengths
                // compare digit by digit, e.g. {10,9} fails because "10" is longer than "9", while
                // {007,7} passes.
                if (low.size() > high.size() || (low.size() == high.size() && low > high)) {
                    fail("numbers out of order in {} quantifier");
                    return;
                }
            }
            // The braces and digits are ASCII, so they are copied verbatim, including any leading
            // zeros.
            out_ += encode_utf8(src_.substr(pos_, length));
            pos_ += length;
        } else {
            out_ += static_cast<char>(peek());
            ++pos_;
        }
        // A "?" right after a quantifier makes it lazy and is not a second quantifier.
        if (peek() == U'?' && !at_end()) {
            out_ += '?';
            ++pos_;
        }
        if (is_quantifier_start()) fail("nothing to repeat");
    }

    // Returns whether the group may take a quantifier.
    bool group() {
        ++pos_;  // "("
        bool quantifiable = true;
        // Saved so that a modifier group's s flag applies only inside the group; any group end
        // restores it.
        const bool saved_dot_all = dot_all_;
        // A "?" can only start a special group when it directly follows "(". peek() alone cannot
        // tell a NUL apart from the end of input.
        if (peek() != U'?' || at_end()) {
            out_ += '(';
        } else {
            const char32_t kind = peek(1);
            if (kind == U':') {
                out_ += "(?:";
                pos_ += 2;
            } else if (kind == U'=' || kind == U'!') {
                out_ += "(?";
                out_ += static_cast<char>(kind);
                pos_ += 2;
                quantifiable = false;
            } else if (kind == U'<' && (peek(2) == U'=' || peek(2) == U'!')) {
                out_ += "(?<";
                out_ += static_cast<char>(peek(2));
                pos_ += 3;
                quantifiable = false;
            } else if (kind == U'<') {
                pos_ += 2;
                const auto name = group_name();
                // group_name() has already recorded the error; returning false stops any
                // quantifier handling.
                if (!name) return false;
                out_ += "(?<" + *name + ">";
            } else if (!modifiers()) {
                return false;
            }
        }
        disjunction();
        if (error_) return false;
        if (at_end() || peek() != U')') {
            fail("unterminated group");
            return false;
        }
        out_ += ')';
        ++pos_;
        // The restore happens only on success; on failure the parse is abandoned anyway.
        dot_all_ = saved_dot_all;
        return quantifiable;
    }

    // "(?ims-ims:" with at least one flag and none repeated.
    bool modifiers() {
        // On entry the cursor is at "?". start lets the "invalid group" errors point back at it.
        const std::size_t start = pos_;
        pos_ += 1;  // "?"
        std::string added;
        std::string removed;
        std::string* current = &added;
        bool seen_minus = false;
        while (!at_end() && peek() != U':') {
            const char32_t c = peek();
            // Only the first "-" switches to removed flags. A second one falls to the invalid
            // branch, e.g. "(?i-m-s:" fails.
            if (c == U'-' && !seen_minus) {
                seen_minus = true;
                current = &removed;
            } else if (c == U'i' || c == U'm' || c == U's') {
                const char flag = static_cast<char>(c);
                if (added.find(flag) != std::string::npos || removed.find(flag) != std::string::npos) {
                    fail("repeated flag in a modifier group");
                    return false;
                }
                current->push_back(flag);
            } else {
                // Any character other than i, m, s or a first "-" makes this an unknown group
                // syntax, e.g. "(?x)".
                pos_ = start;
                fail("invalid group");
                return false;
            }
            ++pos_;
        }
        // A missing ":" or an empty flag list, as in "(?-:", is invalid. The flags must be
        // followed by a group body.
        if (at_end() || (added.empty() && removed.empty())) {
            pos_ = start;
            fail("invalid group");
            return false;
        }
        ++pos_;  // ":"
        // Only s affects this translator's own output, through how "." is emitted; i and m are
        // left to PCRE2.
        if (added.find('s') != std::string::npos) dot_all_ = true;
        if (removed.find('s') != std::string::npos) dot_all_ = false;
        out_ += "(?" + added + (seen_minus ? "-" + removed : std::string()) + ":";
        return true;
    }

    // A group name up to ">"; PCRE2 accepts only ASCII word names.
    std::optional<std::string> group_name() {
        std::string name;
        bool first = true;
        while (!at_end() && peek() != U'>') {
            const char32_t c = peek();
            if (c == U'\\' || !is_valid_name_code_point(c, first)) {
                fail("invalid capture group name");
                return std::nullopt;
            }
            // "$" and non-ASCII code points can be valid ECMAScript name characters, but they are
            // refused here with a separate message.
            if (!is_ascii(c) || c == U'$') {
                fail("a capture group name outside [A-Za-z0-9_] is not supported by the engine");
                return std::nullopt;
            }
            name.push_back(static_cast<char>(c));
            first = false;
            ++pos_;
        }
        if (at_end() || name.empty()) {
            fail("invalid capture group name");
            return std::nullopt;
        }
        ++pos_;  // ">"
        return name;
    }

    // On entry the cursor is at "\". Each branch consumes the whole escape or records an error.
    void atom_escape() {
        ++pos_;  // "\"
        if (at_end()) {
            fail("\\ at end of pattern");
            return;
        }
        const char32_t c = peek();
        switch (c) {
            case U'd': case U'D': case U'w': case U'W':
                out_ += '\\';
                out_ += static_cast<char>(c);
                ++pos_;
                return;
            case U's':
                // \s is spelled out as the ECMAScript set, so the match does not depend on what
                // the engine counts as white space; \S is the complement of the same list.
                out_ += "[" + std::string(kWhiteSpaceItems) + "]";
                ++pos_;
                return;
            case U'S':
                out_ += "[^" + std::string(kWhiteSpaceItems) + "]";
                ++pos_;
                return;
            case U'p': case U'P':
                // property_escape() returns class items, so they are wrapped in brackets to make a
                // standalone atom.
                if (auto property = property_escape()) out_ += "[" + *property + "]";
                return;
            case U'k': {
                ++pos_;
                if (peek() != U'<' || at_end()) {
                    fail("invalid named reference");
                    return;
                }
                ++pos_;
                const auto name = group_name();
                if (name) out_ += "\\k<" + *name + ">";
                return;
            }
            default:
                break;
        }
        // A decimal escape is a back-reference, and every following digit belongs to it, e.g.
        // "\12" refers to group 12.
        if (c >= U'1' && c <= U'9') {
            std::string digits;
            while (!at_end() && is_ascii_digit(peek())) digits.push_back(static_cast<char>(src_[pos_++]));
            // The braces end the group number explicitly, so a following digit emitted by
            // literal(), such as "\1\x30", becomes "\g{1}0" and not "\10".
            out_ += "\\g{" + digits + "}";
            return;
        }
        // The remaining escapes denote one code point each, which is emitted as a literal.
        if (auto cp = character_escape()) out_ += literal(*cp);
    }

    // The CharacterEscape and IdentityEscape forms, after the "\": returns
    // the code point, or nothing after reporting an error.
    std::optional<char32_t> character_escape(bool in_class = false) {
        // The cursor starts at the escaped character and is advanced past it at once; the cases
        // below read further characters from there.
        const char32_t c = peek();
        ++pos_;
        switch (c) {
            case U'f': return 0x0C;
            case U'n': return 0x0A;
            case U'r': return 0x0D;
            case U't': return 0x09;
            case U'v': return 0x0B;
            case U'c': {
                const char32_t letter = peek();
                if (at_end() || !is_ascii_alpha(letter)) {
                    fail("invalid \\c escape");
                    return std::nullopt;
                }
                ++pos_;
                // The letter's value modulo 32 gives the control character, e.g. "J" (0x4A) and
                // "j" (0x6A) both give 0x0A.
                return letter % 32;
            }
            case U'0':
                // "\0" means NUL only when no digit follows; "\01" is an error rather than an
                // octal escape.
                if (is_ascii_digit(peek()) && !at_end()) {
                    fail("invalid decimal escape");
                    return std::nullopt;
                }
                return 0;
            case U'x': {
                if (!has(1) || !is_ascii_hex_digit(peek()) || !is_ascii_hex_digit(peek(1))) {
                    fail("invalid \\x escape");
                    return std::nullopt;
                }
                const char32_t value = hex_value(src_.substr(pos_, 2));
                pos_ += 2;
                return value;
            }
            case U'u': return unicode_escape();
            default: break;
        }
        // Identity escapes are limited to syntax characters and "/", so, for example, "\a" is an
        // error and not the letter a.
        if (is_in(c, kSyntaxCharacters) || c == U'/') return c;
        // Inside a class "\b" means backspace (0x08) rather than a word boundary.
        if (in_class && (c == U'b')) return 0x08;
        if (in_class && is_in(c, "&-!#%,:;<=>@`~")) return c;
        // The cursor steps back onto the escaped character, so the error offset points at it.
        --pos_;
        fail("invalid escape");
        return std::nullopt;
    }

    // The caller must pass only hex digits; "| 0x20" folds "A"-"F" to lower case. Callers limit
    // the length to at most six significant digits, so the value cannot overflow.
    static char32_t hex_value(std::u32string_view digits) {
        char32_t value = 0;
        for (char32_t d : digits) {
            value = value * 16 + (is_ascii_digit(d) ? d - U'0' : (d | 0x20) - U'a' + 10);
        }
        return value;
    }

    // Checks four hex digits starting at the given offset from the cursor, without consuming them.
    bool hex4_ahead(std::size_t offset) const {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!has(offset + i) || !is_ascii_hex_digit(peek(offset + i))) return false;
        }
        return true;
    }

    // After "\u": four hex digits (a surrogate pair joined), or {hex}.
    std::optional<char32_t> unicode_escape() {
        // Braced form: i walks the hex digits after "{"; at least one digit and a closing "}" are
        // required.
        if (peek() == U'{' && !at_end()) {
            std::size_t i = 1;
            while (has(i) && is_ascii_hex_digit(peek(i))) ++i;
            if (i == 1 || !has(i) || peek(i) != U'}') {
                fail("invalid Unicode escape");
                return std::nullopt;
            }
            const std::u32string_view digits = std::u32string_view(src_).substr(pos_ + 1, i - 1);
            std::u32string_view trimmed = digits;
            while (trimmed.size() > 1 && trimmed.front() == U'0') trimmed.remove_prefix(1);
            const char32_t value = trimmed.size() > 6 ? 0x110000 : hex_value(trimmed);
            if (value > 0x10FFFF) {
                fail("Unicode escape out of range");
                return std::nullopt;
            }
            pos_ += i + 1;
            return checked_scalar(value);
        }
        if (!hex4_ahead(0)) {
            fail("invalid Unicode escape");
            return std::nullopt;
        }
        char32_t value = hex_value(std::u32string_view(src_).substr(pos_, 4));
        pos_ += 4;
        if (value >= 0xD800 && value <= 0xDBFF && peek() == U'\\' && peek(1) == U'u' && hex4_ahead(2)) {
            const char32_t low = hex_value(std::u32string_view(src_).substr(pos_ + 2, 4));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos_ += 6;
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        return checked_scalar(value);
    }

    // Surrogates cannot occur as code points in UTF-8 text, so any escape that still yields one is
    // an error.
    std::optional<char32_t> checked_scalar(char32_t value) {
        if (value >= 0xD800 && value <= 0xDFFF) {
            fail("a lone surrogate cannot be matched in UTF-8 text");
            return std::nullopt;
        }
        return value;
    }

    // After "\p" or "\P" (current position at the letter): the PCRE2 class
    // item(s) for the property, or nothing after reporting an error.
    std::optional<std::string> property_escape() {
        // On entry the cursor is at the p or P; the braces and name are read by offset and
        // consumed only once the name is well formed.
        const bool negated = peek() == U'P';
        ++pos_;
        if (peek() != U'{' || at_end()) {
            fail("invalid property name");
            return std::nullopt;
        }
        std::size_t i = 1;
        std::string body;
        while (has(i) && peek(i) != U'}') {
            const char32_t c = peek(i);
            if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == U'_' || c == U'=')) {
                fail("invalid property name");
                return std::nullopt;
            }
            body.push_back(static_cast<char>(c));
            ++i;
        }
        if (!has(i) || body.empty()) {
            fail("invalid property name");
            return std::nullopt;
        }
        // The cursor moves past "}". Each result below is a class item such as "\p{Ll}", which can
        // go inside or outside brackets.
        pos_ += i + 1;
        const std::string p = negated ? "\\P{" : "\\p{";
        const auto equals = body.find('=');
        if (equals != std::string::npos) {
            const std::string name = body.substr(0, equals);
            const std::string value = body.substr(equals + 1);
            if (value.empty() || value.find('=') != std::string::npos) {
                fail("invalid property name");
                return std::nullopt;
            }
            // Only three property names may take a value; for the general category the value must
            // be a known category, e.g. "gc=LC" gives "\p{L&}".
            if (name == "General_Category" || name == "gc") {
                if (auto gc = general_category(value)) return p + std::string(*gc) + "}";
            } else if (name == "Script" || name == "sc") {
                // Script values are passed to PCRE2 unchecked in its "sc:" form.
                return p + "sc:" + value + "}";
            } else if (name == "Script_Extensions" || name == "scx") {
                return p + "scx:" + value + "}";
            }
            fail("invalid property name");
            return std::nullopt;
        }
        if (auto gc = general_category(body)) return p + std::string(*gc) + "}";
        // Assigned is the complement of Unassigned, so the negation flips, e.g. \P{Assigned} gives
        // "\p{Cn}".
        if (body == "Assigned") return std::string(negated ? "\\p{Cn}" : "\\P{Cn}");
        // Binary properties are passed through under their ECMAScript name, as the list above
        // states.
        if (is_binary_property(body)) return p + body + "}";
        fail("unknown or unsupported property name");
        return std::nullopt;
    }

    // ---- Character classes with the "v" flag ----------------------------

    // At "[": parses up to the matching "]".
    bool character_class(ClassSet& out) {
        // The cursor is consumed through the closing "]". The result replaces out, rather than
        // being added to it.
        ++pos_;  // "["
        const bool negated = peek() == U'^' && !at_end();
        if (negated) ++pos_;
        ClassSet contents;
        if (!class_contents(contents)) return false;
        if (at_end() || peek() != U']') {
            fail("unterminated character class");
            return false;
        }
        ++pos_;
        if (!negated) {
            out = std::move(contents);
            return true;
        }
        // The complement of a set with strings is not a set of code points, so it is rejected.
        if (!contents.strings.empty()) {
            fail("a negated character class may not contain strings");
            return false;
        }
        out = ClassSet{};
        if (contents.alternatives.empty()) {
            // "[^]" matches any code point in ECMAScript. In PCRE2 a "]" right after "[^" would be
            // a literal, so the empty complement is written as kAnyCodePoint.
            out.alternatives.push_back(contents.items.empty() ? std::string(kAnyCodePoint)
                                                              : "[^" + contents.items + "]");
        } else {
            // Fragments cannot be negated inside a PCRE2 class, so the complement becomes a
            // negative lookahead followed by any one code point. The result is an alternative, so
            // an enclosing class treats it as one unit.
            out.alternatives.push_back("(?:(?!" + contents.single_code_point() + ")" + std::string(kAnyCodePoint) +
                                       ")");
        }
        return true;
    }

    // The operator must have two characters; it checks the next two code points without consuming
    // them.
    bool operator_ahead(std::u32string_view op) const {
        return has(1) && peek() == op[0] && peek(1) == op[1];
    }

    bool class_contents(ClassSet& out) {
        // An empty class leaves out empty, which renders as kNothing, or as any code point when
        // negated.
        if (at_end() || peek() == U']') return true;
        bool was_range = false;
        ClassSet first;
        if (!class_operand(first, &was_range)) return false;
        // A set operation may start only after a single operand and not after a range, e.g.
        // "[a-z--b]" falls through to the union path, which then rejects the "--".
        if (!was_range && (operator_ahead(U"--") || operator_ahead(U"&&"))) {
            const bool subtraction = peek() == U'-';
            std::vector<ClassSet> operands;
            while (operator_ahead(subtraction ? U"--" : U"&&")) {
                pos_ += 2;
                // A third "&", as in "a&&&b", is reserved and rejected.
                if (!subtraction && peek() == U'&') {
                    fail("invalid set operation in character class");
                    return false;
                }
                ClassSet operand;
                bool operand_was_range = false;
                if (!class_operand(operand, &operand_was_range)) return false;
                // Ranges inside a set operation must be nested, e.g. "[\w--[a-z]]" rather than
                // "[\w--a-z]".
                if (operand_was_range) {
                    fail("a range must be enclosed in [] within a set operation");
                    return false;
                }
                operands.push_back(std::move(operand));
            }
            // Operators cannot be mixed without nesting, e.g. "[a--b&&c]" fails here. A missing
            // "]" is left to character_class().
            if (!at_end() && peek() != U']') {
                fail("set operations in one class must be of one kind, nest the others in []");
                return false;
            }
            return set_operation(subtraction, std::move(first), operands, out);
        }
        // The union path adds each further operand to the first, so "[a-z\d]" gives items "a-z\d".
        out = std::move(first);
        while (!at_end() && peek() != U']') {
            if (operator_ahead(U"--") || operator_ahead(U"&&")) {
                fail("set operations in one class must be of one kind, nest the others in []");
                return false;
            }
            ClassSet item;
            if (!class_operand(item, nullptr)) return false;
            out.add(std::move(item));
        }
        return true;
    }

    // The operands are applied as lookaheads before the first operand, e.g. "[\p{L}--[a-z]]" gives
    // "(?:(?![a-z])[\p{L}])", and "&&" uses (?=...) instead.
    bool set_operation(bool subtraction, ClassSet first, const std::vector<ClassSet>& operands, ClassSet& out) {
        // Subtraction operands may hold strings. single_code_point() omits them, which is exact
        // because a set with no strings has none to remove.
        if (!first.strings.empty() || (!subtraction && std::any_of(operands.begin(), operands.end(), [](const auto& o) {
                                           return !o.strings.empty();
                                       }))) {
            fail("set operations on classes with strings are not supported by the engine");
            return false;
        }
        // The result is one code point, so it becomes a single alternative for any enclosing
        // class.
        std::string fragment = "(?:";
        for (const ClassSet& operand : operands) {
            fragment += subtraction ? "(?!" : "(?=";
            fragment += operand.single_code_point() + ")";
        }
        fragment += first.single_code_point() + ")";
        out = ClassSet{};
        out.alternatives.push_back(std::move(fragment));
        return true;
    }

    // A ClassSetOperand or ClassSetRange; `was_range` (optional) tells which.
    bool class_operand(ClassSet& out, bool* was_range) {
        if (was_range) *was_range = false;
        // A nested class replaces out and is never a range.
        if (peek() == U'[') return character_class(out);
        if (peek() == U'\\' && has(1)) {
            const char32_t e = peek(1);
            switch (e) {
                case U'd': case U'D': case U'w': case U'W':
                    out.items += "\\";
                    out.items += static_cast<char>(e);
                    pos_ += 2;
                    return true;
                // Unlike atom_escape(), \s is put in as bare items, since it is used inside
                // brackets here.
                case U's':
                    out.items += kWhiteSpaceItems;
                    pos_ += 2;
                    return true;
                case U'S':
                    // A negated list cannot be class items, so \S becomes a one-code-point
                    // fragment.
                    out.alternatives.push_back("[^" + std::string(kWhiteSpaceItems) + "]");
                    pos_ += 2;
                    return true;
                case U'p': case U'P': {
                    // property_escape() expects the cursor on the p or P, so only the "\" is
                    // skipped.
                    ++pos_;
                    auto property = property_escape();
                    if (!property) return false;
                    out.items += *property;
                    return true;
                }
                case U'q':
                    pos_ += 2;
                    return class_strings(out);
                default:
                    break;
            }
        }
        auto low = class_set_character();
        if (!low) return false;
        // A "-" starts a range unless a second "-" follows, since "--" is the subtraction
        // operator.
        if (peek() == U'-' && !at_end() && peek(1) != U'-') {
            ++pos_;
            auto high = class_set_character();
            if (!high) return false;
            if (*low > *high) {
                fail("range out of order in character class");
                return false;
            }
            // Both ends go through literal(), so escaped ends such as "\x{2d}" cannot be read as
            // class syntax.
            out.items += literal(*low) + "-" + literal(*high);
            if (was_range) *was_range = true;
            return true;
        }
        out.items += literal(*low);
        return true;
    }

    // After "\q": {a|bc|...}.
    bool class_strings(ClassSet& out) {
        // On entry the cursor is just after "\q"; it reads "|"-separated strings up to "}".
        if (peek() != U'{' || at_end()) {
            fail("invalid \\q escape");
            return false;
        }
        ++pos_;
        std::u32string current;
        while (true) {
            if (at_end()) {
                fail("unterminated \\q{...}");
                return false;
            }
            const char32_t c = peek();
            if (c == U'}' || c == U'|') {
                ++pos_;
                // One-code-point strings join the plain items, e.g. \q{a|bc|} gives items "a" and
                // strings "bc" and the empty string.
                if (current.size() == 1) {
                    out.items += literal(current.front());
                } else {
                    // Empty and longer strings are kept separate and rendered by fragment() ahead
                    // of the single code points.
                    out.strings.push_back(current);
                }
                current.clear();
                if (c == U'}') return true;
                continue;
            }
            auto cp = class_set_character();
            if (!cp) return false;
            current.push_back(*cp);
        }
    }

    // Reads one code point of a class, handling escapes with class rules; syntax characters that
    // the "v" flag reserves must be escaped.
    std::optional<char32_t> class_set_character() {
        if (at_end()) {
            fail("unterminated character class");
            return std::nullopt;
        }
        const char32_t c = peek();
        if (c == U'\\') {
            ++pos_;
            if (at_end()) {
                fail("\\ at end of pattern");
                return std::nullopt;
            }
            return character_escape(true);
        }
        // Doubled punctuators such as "!!" are reserved inside classes; "&&" and "--" are only
        // read as operators before this point is reached.
        if (has(1) && peek(1) == c && is_in(c, "&!#$%*+,.:;<=>?@^`~")) {
            fail("reserved double punctuator in character class");
            return std::nullopt;
        }
        // These characters have meaning in a "v" class, so a bare "-" or "(" is an error and must
        // be written as "\-" or "\(".
        if (is_in(c, "()[]{}/-|")) {
            fail(std::string("\"") + static_cast<char>(c) + "\" must be escaped in a character class");
            return std::nullopt;
        }
        ++pos_;
        return c;
    }

    // The decoded input; pos_ is an index into it, so offsets count code points.
    std::u32string src_;
    std::size_t pos_ = 0;
    // PCRE2 text built so far; it is returned only if no error was recorded.
    std::string out_;
    // Whether "." currently matches line terminators, as set by (?s:...) modifier groups.
    bool dot_all_ = false;
    // The first failure message; its presence stops every parsing loop.
    std::optional<std::string> error_;
    std::size_t error_position_ = 0;
};

}  // namespace

// Each call uses a new Translator, so no state is carried between patterns.
std::variant<std::string, RegexTranslationError> translate_ecmascript_regex(std::string_view pattern) {
    return Translator(pattern).run();
}

}  // namespace platform::urlpattern::internal
