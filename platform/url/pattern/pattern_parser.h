// Parsing a pattern string into parts (URL Pattern Standard §1.3 "Parsing
// pattern strings").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;  // fixed text (already encoded) or the regexp source
    PartModifier modifier = PartModifier::None;
    std::string name;
    std::string prefix;  // encoded
    std::string suffix;  // encoded

    friend bool operator==(const Part&, const Part&) = default;
};

// The standard's "options": the delimiter and prefix code points (empty or
// one ASCII character) and whether matching ignores case.
struct PatternOptions {
    std::string delimiter_code_point;
    std::string prefix_code_point;
    bool ignore_case = false;

    static PatternOptions default_options() { return {}; }
    static PatternOptions hostname_options() { return {".", "", false}; }
    static PatternOptions pathname_options() { return {"/", "/", false}; }
};

// Canonicalises a piece of fixed text for one component, or says why it
// cannot be.
using EncodingCallback = std::function<std::variant<std::string, PatternError>(std::string_view)>;

inline constexpr std::string_view kFullWildcardRegexpValue = ".*";

std::variant<std::vector<Part>, PatternError> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   const EncodingCallback& encoding_callback);

}  // namespace platform::urlpattern::internal
