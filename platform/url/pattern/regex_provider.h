// The regular-expression engine behind URL patterns, as an interface so the
// engine can be swapped. Patterns handed to a provider are ECMAScript
// regular expressions to be compiled with the "v" flag (plus "i" when
// ignoring case), as the URL Pattern Standard creates them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::urlpattern {

class CompiledRegex {
public:
    virtual ~CompiledRegex() = default;

    // Matches the whole of `subject` (the patterns are anchored with ^...$).
    // On a match, element 0 is the whole match and element i the i-th capture
    // group, std::nullopt for a group that did not take part. `subject` is
    // valid UTF-8.
    virtual std::optional<std::vector<std::optional<std::string>>> exec(std::string_view subject) const = 0;
};

class RegexProvider {
public:
    virtual ~RegexProvider() = default;

    // A compiled expression, or a description of why it is not one.
    virtual std::variant<std::shared_ptr<const CompiledRegex>, std::string> compile(std::string_view pattern,
                                                                                    bool ignore_case) const = 0;
};

// The PCRE2 provider (8-bit library, UTF mode).
const RegexProvider& pcre2_regex_provider();

}  // namespace platform::urlpattern
