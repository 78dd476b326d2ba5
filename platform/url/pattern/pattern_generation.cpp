/*
 * Turns a part list into two outputs. The first is an ECMAScript regular expression anchored at
 * both ends, together with the names of the non-fixed parts in order. The second is a pattern
 * string. Both walk the parts front to back: fixed text is escaped for the target syntax, and
 * wildcard parts are expanded using the options' delimiter. The pattern-string generator also
 * inspects the neighbouring parts, adding braces or a backslash where a name or group would
 * otherwise run into what surrounds it.
 */
#include "platform/url/pattern/pattern_generation.h"

#include "platform/url/pattern/code_points.h"
#include "platform/url/pattern/identifier_chars.h"

namespace platform::urlpattern::internal {
namespace {

// None maps to "", so appending it adds nothing.
std::string_view modifier_to_string(PartModifier modifier) {
    switch (modifier) {
        case PartModifier::ZeroOrMore: return "*";
        case PartModifier::Optional: return "?";
        case PartModifier::OneOrMore: return "+";
        case PartModifier::None: break;
    }
    return "";
}

// At most four bytes are decoded because a UTF-8 code point is never longer; returns 0 when
// decoding yields no code point.
char32_t first_code_point(std::string_view text) {
    const std::u32string decoded = decode_utf8(text.substr(0, 4));
    return decoded.empty() ? 0 : decoded.front();
}

// The parser names unnamed groups "0", "1", …, so a leading digit marks a numeric name rather than
// a custom one.
bool starts_with_ascii_digit(std::string_view text) { return !text.empty() && is_ascii_digit(text.front()); }

}  // namespace

// Backslash-escapes each character with regexp syntax, including '/', so "a.b" becomes "a\.b"; it
// works byte by byte, so multibyte UTF-8 passes through unchanged.
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        switch (c) {
            case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}':
            case '(': case ')': case '[': case ']': case '|': case '/': case '\\':
                result.push_back('\\');
                break;
            default:
                break;
        }
        result.push_back(c);
    }
    return result;
}

// Escapes the characters that carry meaning in pattern syntax; e.g. "a:b*" becomes "a\:b\*".
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        switch (c) {
            case '+': case '*': case '?': case ':': case '{': case '}': case '(': case ')': case '\\':
                result.push_back('\\');
                break;
            default:
                break;
        }
        result.push_back(c);
    }
    return result;
}

// Lazily matches one or more characters other than the delimiter; e.g. delimiter "/" gives
// "[^\/]+?", and an empty delimiter gives "[^]+?", which matches any character.
std::string generate_segment_wildcard_regexp(const PatternOptions& options) {
    return "[^" + escape_regexp_string(options.delimiter_code_point) + "]+?";
}

// Each non-fixed part pushes its name exactly once, in part order, while fixed text only ever adds
// non-capturing groups.
RegularExpressionAndNames generate_regular_expression_and_name_list(const std::vector<Part>& part_list,
                                                                    const PatternOptions& options) {
    std::string result = "^";
    std::vector<std::string> name_list;
    for (const Part& part : part_list) {
        const std::string_view modifier = modifier_to_string(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                // The non-capturing group makes the modifier cover the whole text; e.g. "ab" with
                // '?' gives "(?:ab)?".
                result += "(?:" + escape_regexp_string(part.value) + ")";
                result += modifier;
            }
            continue;
        }
        name_list.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) {
            regexp_value = generate_segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            regexp_value = kFullWildcardRegexpValue;
        }
        // '?' applies to a single occurrence, so Optional is handled like None, with the modifier
        // placed directly after the group.
        const bool single = part.modifier == PartModifier::None || part.modifier == PartModifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                result += "(" + regexp_value + ")";
                result += modifier;
            } else {
                // For '*' and '+' the repetition sits inside the capture so that the capture holds
                // every repetition; e.g. a segment wildcard with '+' gives "((?:[^\/]+?)+)".
                result += "((?:" + regexp_value + ")";
                result += modifier;
                result += ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            // E.g. prefix "/" and a segment wildcard with '?' give "(?:\/([^\/]+?))?", so the
            // prefix is matched only together with the group.
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
            result += modifier;
            continue;
        }
        // A repeated group with a prefix or suffix: the prefix and suffix
        // separate the repetitions, and the group captures all of them.
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
                  suffix + ")";
        // OneOrMore keeps the outer group required, and ZeroOrMore makes it optional; e.g. prefix
        // "/" with '+' gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))".
        if (part.modifier == PartModifier::ZeroOrMore) result += "?";
    }
    // Anchoring at both ends means the whole component text must match.
    result += "$";
    return {std::move(result), std::move(name_list)};
}

// Numeric names are written as bare groups and custom names as ":name", with the regexp or
// wildcard following where needed.
std::string generate_pattern_string(const std::vector<Part>& part_list, const PatternOptions& options) {
    std::string result;
    const std::string segment_wildcard_regexp = generate_segment_wildcard_regexp(options);
    for (std::size_t index = 0; index < part_list.size(); ++index) {
        const Part& part = part_list[index];
        const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
        const Part* next_part = index + 1 < part_list.size() ? &part_list[index + 1] : nullptr;
        const std::string_view modifier = modifier_to_string(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == PartModifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            // Fixed text with a modifier needs braces so the modifier covers all of it; e.g.
            // "{ab}?".
            result += '{';
            result += escape_pattern_string(part.value);
            result += '}';
            result += modifier;
            continue;
        }
        const bool custom_name = !starts_with_ascii_digit(part.name);
        // Braces are needed for any suffix, and for a prefix other than the options' prefix code
        // point, because the parser picks up only that character as an implicit prefix.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
        // Only an unmodified ":name" segment wildcard can run into what follows; e.g. ":foo"
        // followed by fixed "bar" must become "{:foo}bar", since ":foobar" would read as one name.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == PartModifier::None && next_part && next_part->prefix.empty() &&
            next_part->suffix.empty()) {
            // ":name" followed directly by text that could continue the name,
            // or by an unnamed group, needs braces to keep its extent.
            if (next_part->type == PartType::FixedText) {
                needs_grouping = !next_part->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next_part->value), false);
            } else {
                // A following numeric-named part is written as a bare "(...)", which directly
                // after ":name" would be read as that name's own regexp.
                needs_grouping = starts_with_ascii_digit(next_part->name);
            }
        }
        // A prefixless part after fixed text that ends in the prefix code point is braced, or the
        // parser would take that character as the part's prefix; e.g. fixed "/" then ":id" gives
        // "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous_part && previous_part->type == PartType::FixedText &&
            !previous_part->value.empty() && !options.prefix_code_point.empty() &&
            previous_part->value.back() == options.prefix_code_point.front()) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            // A numeric segment wildcard has no ":name" to stand on, so it is spelled out as its
            // regexp.
            result += "(" + segment_wildcard_regexp + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A numeric full wildcard is written "*" unless it directly follows an unmodified
            // non-fixed part and has no prefix or braces; there "*" would read as that part's
            // modifier, so "(.*)" is written. A custom-named full wildcard always gets "(.*)".
            if (!custom_name && (!previous_part || previous_part->type == PartType::FixedText ||
                                 previous_part->modifier != PartModifier::None || needs_grouping ||
                                 !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += kFullWildcardRegexpValue;
                result += ")";
            }
        }
        // A suffix starting with a name character would extend ":name", so its first character is
        // backslash-escaped; e.g. name "id" with suffix "x" gives "{:id\x}".
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        // The modifier comes after the closing brace, so it covers the whole group.
        result += modifier;
    }
    return result;
}

}  // namespace platform::urlpattern::internal
