// From parts to a regular expression with its group names, and back to a
// normalized pattern string (URL Pattern Standard §1.4 and §1.5).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/url/pattern/pattern_parser.h"

namespace platform::urlpattern::internal {

struct RegularExpressionAndNames {
    std::string regular_expression;  // ECMAScript syntax, for the "v" flag
    std::vector<std::string> name_list;
};

std::string generate_segment_wildcard_regexp(const PatternOptions& options);
RegularExpressionAndNames generate_regular_expression_and_name_list(const std::vector<Part>& part_list,
                                                                    const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& part_list, const PatternOptions& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace platform::urlpattern::internal
