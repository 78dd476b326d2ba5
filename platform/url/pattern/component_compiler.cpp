/*
 * Ties together the pattern parser, the regular-expression generator and the pluggable regex
 * engine. compile parses the component's pattern string into parts, then builds a regex source and
 * a group-name list from those parts. It asks the provider to compile the source and stores the
 * regenerated pattern string, the compiled regex and the names in a UrlPatternComponent. Any
 * failure becomes a PatternError prefixed with the component's name and its input. match and
 * matches both go through exec, which repairs invalid UTF-8 first so the engine only sees valid
 * text.
 */
#include "platform/url/pattern/component_compiler.h"

#include <array>

#include "platform/url/pattern/code_points.h"
#include "platform/url/pattern/pattern_generation.h"

namespace platform::urlpattern {

struct ComponentCompiler {
    static std::variant<UrlPatternComponent, PatternError> compile(Component component, std::string_view input,
                                                                   const internal::EncodingCallback& encoding_callback,
                                                                   const internal::PatternOptions& options,
                                                                   const RegexProvider& provider) {
        // Errors read like `pathname "/(": <message>`, so every message carries the component name
        // and the raw input.
        const auto in_context = [&](std::string message) {
            return PatternError{std::string(component_name(component)) + " \"" + std::string(input) +
                                "\": " + message};
        };
        auto parts = internal::parse_pattern_string(input, options, encoding_callback);
        if (auto* error = std::get_if<PatternError>(&parts)) return in_context(std::move(error->message));
        const auto& part_list = std::get<std::vector<internal::Part>>(parts);
        auto [regular_expression, name_list] = internal::generate_regular_expression_and_name_list(part_list, options);
        // ignore_case is passed to the engine rather than folded into the generated source.
        auto compiled = provider.compile(regular_expression, options.ignore_case);
        if (auto* error = std::get_if<std::string>(&compiled)) {
            // The message quotes the generated source between slashes, not the user's pattern,
            // because user-written regexp parts can make that source invalid.
            return in_context("invalid regular expression /" + regular_expression + "/: " + *error);
        }
        UrlPatternComponent result;
        // The stored pattern string is regenerated from the parts rather than copied from input,
        // so equivalent inputs get the same normalized pattern.
        result.pattern_ = internal::generate_pattern_string(part_list, options);
        result.regex_ = std::get<std::shared_ptr<const CompiledRegex>>(std::move(compiled));
        result.group_names_ = std::move(name_list);
        for (const internal::Part& part : part_list) {
            // One regexp part anywhere is enough to set the flag, and later parts never clear it.
            if (part.type == internal::PartType::Regexp) result.has_regexp_groups_ = true;
        }
        return result;
    }

    static std::optional<std::vector<std::optional<std::string>>> exec(const UrlPatternComponent& component,
                                                                      std::string_view value) {
        // Checking validity first skips the copy that to_valid_utf8 would make for input that is
        // already valid.
        if (internal::is_valid_utf8(value)) return component.regex_->exec(value);
        return component.regex_->exec(internal::to_valid_utf8(value));
    }
};

std::optional<ComponentResult> UrlPatternComponent::match(std::string_view value) const {
    auto exec_result = ComponentCompiler::exec(*this, value);
    if (!exec_result) return std::nullopt;
    ComponentResult result;
    // input keeps the caller's original bytes, not the repaired text that was matched.
    result.input = std::string(value);
    // Index 0 of the exec result is the whole match and is skipped, so capture i is paired with
    // name i-1.
    for (std::size_t index = 1; index < exec_result->size(); ++index) {
        // A group inside a user's regexp has no name of its own; the standard
        // then reads past the name list, which leaves such groups out.
        if (index - 1 >= group_names_.size()) break;
        result.groups.emplace_back(group_names_[index - 1], std::move((*exec_result)[index]));
    }
    return result;
}

bool UrlPatternComponent::matches(std::string_view value) const {
    return ComponentCompiler::exec(*this, value).has_value();
}

namespace internal {

std::variant<UrlPatternComponent, PatternError> compile_component(Component component, std::string_view input,
                                                                  const EncodingCallback& encoding_callback,
                                                                  const PatternOptions& options,
                                                                  const RegexProvider& provider) {
    return ComponentCompiler::compile(component, input, encoding_callback, options, provider);
}

bool protocol_component_matches_a_special_scheme(const UrlPatternComponent& protocol_component) {
    // Each scheme is tested against the compiled protocol regex, so a wildcard protocol pattern
    // such as "*" returns true on the first scheme tried.
    constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};
    for (std::string_view scheme : kSpecialSchemes) {
        if (protocol_component.matches(scheme)) return true;
    }
    return false;
}

}  // namespace internal
}  // namespace platform::urlpattern
