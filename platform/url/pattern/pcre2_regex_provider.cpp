// The PCRE2 provider: ECMAScript expressions are first rewritten into PCRE2
// syntax (ecmascript_regex.h), then compiled in UTF mode.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "platform/url/pattern/ecmascript_regex.h"
#include "platform/url/pattern/regex_provider.h"

namespace platform::urlpattern {
namespace {

// Each deleter frees its PCRE2 object through that object's own free function, so the unique_ptrs
// below release compiled code, match data and match contexts on every return path, including the
// early error returns.
struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

// Backtracking is bounded so that a pathological pattern costs a bounded
// amount of time per match; a match that hits the bound counts as no match.
constexpr std::uint32_t kMatchLimit = 1'000'000;

// Copies PCRE2's message for a compile error code into a 256-unit buffer; a negative result (an
// unknown code or a message that does not fit) falls back to "error " followed by the number.
std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

// Owns the compiled code and the match context that carries the backtracking limit; jit_ records
// whether JIT compilation succeeded, which exec needs to decide whether a JIT stack failure can be
// retried.
class Pcre2Regex final : public CompiledRegex {
public:
    Pcre2Regex(std::unique_ptr<pcre2_code, CodeDeleter> code,
               std::unique_ptr<pcre2_match_context, MatchContextDeleter> context, bool jit)
        : code_(std::move(code)), context_(std::move(context)), jit_(jit) {
        // The capture count is read once here; exec sizes every result to count + 1 from it, so a
        // pattern with two groups always yields three elements whether or not the groups took
        // part.
        pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count_);
    }

    std::optional<std::vector<std::optional<std::string>>> exec(std::string_view subject) const override {
        // Each call creates its own match data sized from the pattern, so the const object keeps
        // no per-match state; a failed allocation is reported as no match.
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
            pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        if (!data) return std::nullopt;
        const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
        // PCRE2_NO_UTF_CHECK relies on the interface's rule that the subject is valid UTF-8; the
        // context applies kMatchLimit, and any negative rc (no match, limit reached, other
        // failure) becomes std::nullopt below.
        int rc = pcre2_match(code_.get(), text, subject.size(), 0, PCRE2_NO_UTF_CHECK, data.get(), context_.get());
        // Running out of JIT stack is retried once by the interpreter (PCRE2_NO_JIT), only when
        // JIT code was used; the retry is still bounded by the same match limit.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && jit_) {
            rc = pcre2_match(code_.get(), text, subject.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, data.get(),
                             context_.get());
        }
        if (rc < 0) return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        std::vector<std::optional<std::string>> groups;
        groups.reserve(capture_count_ + 1);
        for (std::uint32_t i = 0; i <= capture_count_; ++i) {
            // rc is one more than the highest group that was set, so groups at or past rc are
            // unset. Example: "(a)|(b)" on "b" gives rc 3; group 1 is PCRE2_UNSET and becomes
            // nullopt, group 2 is "b".
            const bool set = static_cast<int>(i) < rc && ovector[2 * i] != PCRE2_UNSET;
            if (set) {
                // The ovector holds byte offsets into the UTF-8 subject, so the substring is bytes
                // [start, end).
                groups.emplace_back(std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i])));
            } else {
                groups.emplace_back(std::nullopt);
            }
        }
        return groups;
    }

private:
    std::unique_ptr<pcre2_code, CodeDeleter> code_;
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context_;
    bool jit_;
    std::uint32_t capture_count_ = 0;
};

class Pcre2Provider final : public RegexProvider {
public:
    std::variant<std::shared_ptr<const CompiledRegex>, std::string> compile(std::string_view pattern,
                                                                            bool ignore_case) const override {
        // The ECMAScript pattern is rewritten first; a rewrite error message is returned as is,
        // without calling PCRE2.
        auto translated = internal::translate_ecmascript_regex(pattern);
        if (auto* error = std::get_if<internal::RegexTranslationError>(&translated)) return error->message;
        const std::string& source = std::get<std::string>(translated);
        // DOLLAR_ENDONLY: "$" must not match before a final "\n".
        // MATCH_UNSET_BACKREF: a reference to a group that did not take part
        // matches the empty string, as in ECMAScript.
        std::uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                                PCRE2_NEVER_BACKSLASH_C | PCRE2_NO_UTF_CHECK;
        // Case folding is the only option that changes per call; PCRE2_NEVER_BACKSLASH_C rejects
        // \C, which in UTF mode could match one byte of a multi-byte character.
        if (ignore_case) options |= PCRE2_CASELESS;
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        std::unique_ptr<pcre2_code, CodeDeleter> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()),
                                                                    source.size(), options, &error_code,
                                                                    &error_offset, nullptr));
        // A failed compile returns PCRE2's text for the error code.
        if (!code) return error_text(error_code);
        // JIT is optional: when JIT compilation fails, the interpreted code is still complete and
        // usable, and jit is false.
        const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
        if (!context) return std::string("out of memory");
        // The limit lives on the context, which exec passes to every pcre2_match call, the
        // interpreter retry included.
        pcre2_set_match_limit(context.get(), kMatchLimit);
        // The explicit conversion to a pointer to const CompiledRegex selects that alternative of
        // the returned variant.
        return std::shared_ptr<const CompiledRegex>(
            std::make_shared<Pcre2Regex>(std::move(code), std::move(context), jit));
    }
};

}  // namespace

// The function-local static is built once, on first use, with thread-safe initialisation, and
// every caller receives the same provider by reference.
const RegexProvider& pcre2_regex_provider() {
    static const Pcre2Provider provider;
    return provider;
}

}  // namespace platform::urlpattern
