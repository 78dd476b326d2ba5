// The basic URL parser (URL Standard §4.4), one branch per state.
//
// The input is made valid UTF-8 before the loop starts and the loop works on
// its bytes: every decision the standard takes looks at ASCII code points,
// and the bytes of other code points are percent-encoded by every set. Where
// the standard appends code point after code point to a buffer that is a
// plain copy of the input (scheme, authority, host, port), the buffer here is
// a view that starts at `buffer_start_`; long runs of ordinary bytes are
// consumed in one step instead of one loop turn per code point.
#include <charconv>

#include "url/char_classes.h"
#include "url/failure.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/scheme.h"
#include "url/url.h"
#include "url/utf8.h"

namespace platform::url {

namespace {

using detail::Failure;
using detail::SchemeType;

// Marks the end-of-input turn; it can't clash with a byte, since bytes are passed as values from 0
// to 255.
constexpr int kEof = -1;

constexpr bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && detail::is_ascii_alpha(s[0]) && s[1] == ':';
}

// "C:/x" and "C|" qualify, "C:x" does not: a third character must be a slash, backslash, '?' or
// '#'.
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Only `a` is folded to lower case, so `lower` must already be lowercase.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (detail::ascii_lower(a[i]) != lower[i]) return false;
    }
    return true;
}

constexpr bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// Switching on length rejects most segments with one comparison; ".%2E" and "%2e%2E" count like
// "..".
constexpr bool is_double_dot_segment(std::string_view s) {
    switch (s.size()) {
        case 2:
            return s == "..";
        case 4:
            return equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.");
        case 6:
            return equals_ignoring_ascii_case(s, "%2e%2e");
        default:
            return false;
    }
}

// What a state's branch tells the loop.
enum class Step : std::uint8_t {
    Continue,  // go on with the next code point
    Return,    // the standard's "return": the URL is complete
    Fail,      // failure_ says why
};

// One run of the standard's state machine over `input`, writing into `url`. A state that wants
// another state to see the current code point sets state_ and decrements pointer_; the loop's
// increment then hands the same code point to the new state.
class Parser {
public:
    // scheme_type_ starts from the scheme `url` already has, which is what the override setters
    // compare against.
    Parser(std::string_view input, Url& url, const Url* base, State state_override)
        : input_(input),
          size_(static_cast<std::ptrdiff_t>(input.size())),
          url_(url),
          base_(base),
          state_override_(state_override),
          state_(state_override == State::NoOverride ? State::SchemeStart : state_override),
          scheme_type_(detail::scheme_type(url.scheme)) {}

    Failure run() {
        for (;;) {
            // Bytes are read as unsigned char, so bytes above 0x7F stay positive and never equal
            // kEof.
            const int c = pointer_ < size_ ? static_cast<unsigned char>(input_[pointer_]) : kEof;
            const Step step = run_state(c);
            if (step == Step::Fail) return failure_;
            if (step == Step::Return) return Failure::None;
            // The end of the input gets one turn with pointer_ equal to size_; a state that steps
            // back to size_ - 1 then gets another kEof turn in its new state.
            if (pointer_ >= size_) return Failure::None;
            ++pointer_;
        }
    }

private:
    Step run_state(int c) {
        switch (state_) {
            case State::NoOverride:
            case State::SchemeStart:
                return scheme_start_state(c);
            case State::Scheme:
                return scheme_state(c);
            case State::NoScheme:
                return no_scheme_state(c);
            case State::SpecialRelativeOrAuthority:
                return special_relative_or_authority_state(c);
            case State::PathOrAuthority:
                return path_or_authority_state(c);
            case State::Relative:
                return relative_state(c);
            case State::RelativeSlash:
                return relative_slash_state(c);
            case State::SpecialAuthoritySlashes:
                return special_authority_slashes_state(c);
            case State::SpecialAuthorityIgnoreSlashes:
                return special_authority_ignore_slashes_state(c);
            case State::Authority:
                return authority_state(c);
            case State::Host:
            case State::Hostname:
                return host_state(c);
            case State::Port:
                return port_state(c);
            case State::File:
                return file_state(c);
            case State::FileSlash:
                return file_slash_state(c);
            case State::FileHost:
                return file_host_state(c);
            case State::PathStart:
                return path_start_state(c);
            case State::Path:
                return path_state(c);
            case State::OpaquePath:
                return opaque_path_state(c);
            case State::Query:
                return query_state(c);
            case State::Fragment:
                return fragment_state(c);
        }
        // Reached only for a State value outside the cases above.
        return fail(Failure::InvalidScheme);
    }

    // --- helpers named after the standard's phrases -------------------------

    bool has_override() const { return state_override_ != State::NoOverride; }
    bool special() const { return detail::is_special(scheme_type_); }
    bool remaining_starts_with(char c) const { return pointer_ + 1 < size_ && input_[pointer_ + 1] == c; }
    std::string_view remaining_from_pointer() const { return input_.substr(static_cast<std::size_t>(pointer_)); }
    // The buffer runs from buffer_start_ up to, but not including, the current code point.
    std::string_view buffer_view() const {
        return input_.substr(static_cast<std::size_t>(buffer_start_),
                             static_cast<std::size_t>(pointer_ - buffer_start_));
    }
    // Enter a state whose buffer begins with the next code point.
    void start_buffer_after_pointer() { buffer_start_ = pointer_ + 1; }

    // Where the run of bytes from the pointer ends: the first byte in `stops`,
    // or the end of the input.
    std::ptrdiff_t find_stop(const detail::ByteSet& stops) const {
        std::ptrdiff_t i = pointer_;
        while (i < size_ && !stops.contains(input_[i])) ++i;
        return i;
    }

    // The current code point joins the buffer; so do all that follow it up to
    // the next one in `stops`, which the loop hands to the state next.
    void append_run_to_buffer(const detail::ByteSet& stops) {
        // Steps past the current code point, which the caller already checked, and rests one byte
        // before the stop so the loop's increment lands on it; with no stop, pointer_ ends at
        // size_ - 1 and the next turn is kEof.
        ++pointer_;
        pointer_ = find_stop(stops) - 1;
    }

    bool is_authority_end(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }

    Step fail(Failure failure) {
        failure_ = failure;
        return Step::Fail;
    }

    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        scheme_type_ = detail::scheme_type(url_.scheme);
    }

    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    void shorten_path() {
        if (scheme_type_ == SchemeType::File && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path.front())) {
            return;
        }
        if (!url_.path.empty()) url_.path.pop_back();
    }

    // On failure the URL's host is left as it was; the second argument tells parse_host that the
    // scheme is not special.
    Step set_host_from(std::string_view text) {
        HostKind kind = HostKind::None;
        std::string serialized;
        const Failure failure = detail::parse_host(text, !special(), kind, serialized);
        if (failure != Failure::None) return fail(failure);
        url_.host_kind = kind;
        url_.host = std::move(serialized);
        return Step::Continue;
    }

    void begin_query() {
        url_.query.emplace();
        state_ = State::Query;
    }
    void begin_fragment() {
        url_.fragment.emplace();
        state_ = State::Fragment;
    }

    // --- the states -----------------------------------------------------

    Step scheme_start_state(int c) {
        if (c != kEof && detail::is_ascii_alpha(static_cast<char>(c))) {
            state_ = State::Scheme;
            buffer_start_ = pointer_;
            return Step::Continue;
        }
        if (!has_override()) {
            state_ = State::NoScheme;
            // Any other first code point, or empty input, means there is no scheme; the no-scheme
            // state sees the same code point again.
            --pointer_;
            return Step::Continue;
        }
        return fail(Failure::InvalidScheme);
    }

    Step scheme_state(int c) {
        // Scheme code points stay in the input and join the buffer just by the pointer moving on.
        if (c != kEof && detail::kSchemeChar.contains(static_cast<char>(c))) return Step::Continue;
        if (c == ':') {
            std::string buffer(buffer_view());
            for (char& ch : buffer) ch = detail::ascii_lower(ch);
            const SchemeType new_type = detail::scheme_type(buffer);
            if (has_override()) {
                // A setter can't move between special and non-special schemes, give "file" to a
                // URL with credentials or a port, or take "file" from one with an empty host;
                // Return leaves the scheme unchanged and still counts as success.
                if (special() != detail::is_special(new_type)) return Step::Return;
                if ((url_.has_credentials() || url_.port) && new_type == SchemeType::File) return Step::Return;
                if (scheme_type_ == SchemeType::File && url_.host_kind == HostKind::Empty) return Step::Return;
            }
            set_scheme(std::move(buffer));
            if (has_override()) {
                // Setting "https" on a URL whose port is 443 drops the port.
                if (url_.port == detail::default_port(scheme_type_)) url_.port.reset();
                return Step::Return;
            }
            if (scheme_type_ == SchemeType::File) {
                state_ = State::File;
            } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                state_ = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                // With no slash after the colon, the path is opaque: one segment that the opaque
                // path state appends to.
                url_.has_opaque_path = true;
                url_.path.assign(1, std::string{});
                state_ = State::OpaquePath;
            }
            return Step::Continue;
        }
        if (!has_override()) {
            state_ = State::NoScheme;
            // No ':' ended the scheme-like run, so the whole input is read again as a relative
            // reference; -1 becomes 0 after the loop's increment.
            pointer_ = -1;  // start over from the first code point
            return Step::Continue;
        }
        return fail(Failure::InvalidScheme);
    }

    Step no_scheme_state(int c) {
        if (base_ == nullptr) return fail(Failure::RelativeWithoutBase);
        if (base_->has_opaque_path) {
            // Against an opaque base only a fragment-only reference resolves: base "sc:x" and "#f"
            // give "sc:x#f".
            if (c != '#') return fail(Failure::RelativeWithOpaqueBase);
            set_scheme(base_->scheme);
            url_.has_opaque_path = true;
            url_.path = base_->path;
            url_.query = base_->query;
            begin_fragment();
            return Step::Continue;
        }
        state_ = base_->scheme == "file" ? State::File : State::Relative;
        --pointer_;
        return Step::Continue;
    }

    Step special_relative_or_authority_state(int c) {
        if (c == '/' && remaining_starts_with('/')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::Relative;
            --pointer_;
        }
        return Step::Continue;
    }

    Step path_or_authority_state(int c) {
        if (c == '/') {
            state_ = State::Authority;
            start_buffer_after_pointer();
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return Step::Continue;
    }

    Step relative_state(int c) {
        set_scheme(base_->scheme);
        // The scheme is set first so that special() answers for the base's scheme.
        if (c == '/' || (special() && c == '\\')) {
            state_ = State::RelativeSlash;
            return Step::Continue;
        }
        copy_authority_from_base();
        if (c == '?' || c == '#' || c == kEof) {
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') begin_query();
            if (c == '#') begin_fragment();
            return Step::Continue;
        }
        // Clone of the base's path, then shorten: the scheme is not "file"
        // here, so shortening drops the last segment.
        const auto& base_path = base_->path;
        // Base path [a, b] and input "c" give [a] here and [a, c] once the path state has run.
        url_.path.assign(base_path.begin(), base_path.empty() ? base_path.end() : base_path.end() - 1);
        url_.query.reset();
        state_ = State::Path;
        --pointer_;
        return Step::Continue;
    }

    Step relative_slash_state(int c) {
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = State::Authority;
            start_buffer_after_pointer();
        } else {
            copy_authority_from_base();
            state_ = State::Path;
            --pointer_;
        }
        return Step::Continue;
    }

    Step special_authority_slashes_state(int c) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // Only "//" is consumed; otherwise the code point goes back, so "http:h" still reaches the
        // authority with host "h".
        if (c == '/' && remaining_starts_with('/')) {
            ++pointer_;
        } else {
            --pointer_;
        }
        return Step::Continue;
    }

    Step special_authority_ignore_slashes_state(int c) {
        if (c != '/' && c != '\\') {
            state_ = State::Authority;
            --pointer_;
            // Stepping back and then starting the buffer after the pointer puts buffer_start_ on
            // the current code point.
            start_buffer_after_pointer();
        }
        return Step::Continue;
    }

    Step authority_state(int c) {
        if (c == '@') {
            std::string* target = password_token_seen_ ? &url_.password : &url_.username;
            if (at_sign_seen_) target->append("%40");
            at_sign_seen_ = true;
            std::string_view buffer = buffer_view();
            if (!password_token_seen_) {
                // Only the first ':' splits username from password.
                const std::size_t colon = buffer.find(':');
                detail::append_percent_encoded(url_.username, buffer.substr(0, colon), detail::kUserinfoSet);
                if (colon != std::string_view::npos) {
                    password_token_seen_ = true;
                    buffer.remove_prefix(colon + 1);
                    target = &url_.password;
                } else {
                    buffer = {};
                }
            }
            // Once the password has begun, every further ":" belongs to it.
            detail::append_percent_encoded(*target, buffer, detail::kUserinfoSet);
            start_buffer_after_pointer();
            return Step::Continue;
        }
        if (is_authority_end(c)) {
            if (at_sign_seen_ && pointer_ == buffer_start_) return fail(Failure::MissingHost);
            // The host state rereads from buffer_start_, which is after the last '@' or at the
            // authority's start; the loop's increment brings pointer_ there.
            pointer_ = buffer_start_ - 1;
            state_ = State::Host;
            return Step::Continue;
        }
        static constexpr detail::ByteSet kStops = detail::ByteSet{}.add_chars("@/?#\\");
        append_run_to_buffer(kStops);
        return Step::Continue;
    }

    Step host_state(int c) {
        // For file URLs under an override, the file host state reads the host, its buffer starting
        // at the current code point.
        if (has_override() && scheme_type_ == SchemeType::File) {
            --pointer_;
            state_ = State::FileHost;
            start_buffer_after_pointer();
            return Step::Continue;
        }
        // Inside brackets a ':' belongs to an IPv6 address, so "[::1]:8" splits only at the colon
        // after ']'.
        if (c == ':' && !inside_brackets_) {
            const std::string_view buffer = buffer_view();
            if (buffer.empty()) return fail(Failure::MissingHost);
            // The hostname setter refuses input carrying a port.
            if (state_override_ == State::Hostname) return fail(Failure::InvalidHostCharacter);
            if (set_host_from(buffer) == Step::Fail) return Step::Fail;
            state_ = State::Port;
            start_buffer_after_pointer();
            return Step::Continue;
        }
        if (is_authority_end(c)) {
            const std::string_view buffer = buffer_view();
            // The terminator goes back so that the path start state sees it.
            --pointer_;
            if (special() && buffer.empty()) return fail(Failure::MissingHost);
            if (has_override() && buffer.empty() && (url_.has_credentials() || url_.port)) {
                return fail(Failure::MissingHost);
            }
            if (set_host_from(buffer) == Step::Fail) return Step::Fail;
            state_ = State::PathStart;
            return has_override() ? Step::Return : Step::Continue;
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        static constexpr detail::ByteSet kStops = detail::ByteSet{}.add_chars(":[]/?#\\");
        append_run_to_buffer(kStops);
        return Step::Continue;
    }

    Step port_state(int c) {
        if (c != kEof && detail::is_ascii_digit(static_cast<char>(c))) return Step::Continue;
        // Under an override any non-digit ends the port: setting "8080abc" stores 8080.
        if (is_authority_end(c) || has_override()) {
            const std::string_view buffer = buffer_view();
            if (!buffer.empty()) {
                std::uint32_t port = 0;
                for (char digit : buffer) {
                    // Checking after each digit keeps port below 65536, so port * 10 + 9 never
                    // overflows 32 bits.
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (port > 65535) return fail(Failure::InvalidPort);
                }
                if (port == detail::default_port(scheme_type_)) {
                    url_.port.reset();
                } else {
                    url_.port = static_cast<std::uint16_t>(port);
                }
                if (has_override()) return Step::Return;
            }
            // Reached under an override only when no digits came first, as when setting "abc".
            if (has_override()) return fail(Failure::InvalidPort);
            state_ = State::PathStart;
            --pointer_;
            return Step::Continue;
        }
        return fail(Failure::InvalidPort);
    }

    Step file_state(int c) {
        // Coming from the no-scheme state with a file base, the scheme is still unset and is set
        // here.
        if (scheme_type_ != SchemeType::File) set_scheme("file");
        url_.host_kind = HostKind::Empty;
        url_.host.clear();
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
            return Step::Continue;
        }
        // A relative reference against a file base: "?q" keeps the base's host and path and
        // replaces the query, "x" drops the base's last segment.
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
                begin_query();
            } else if (c == '#') {
                begin_fragment();
            } else if (c != kEof) {
                url_.query.reset();
                // A reference that starts with a drive letter, such as "D|/x", replaces the base
                // path entirely.
                if (!starts_with_windows_drive_letter(remaining_from_pointer())) {
                    shorten_path();
                } else {
                    url_.path.clear();
                }
                state_ = State::Path;
                --pointer_;
            }
            return Step::Continue;
        }
        state_ = State::Path;
        --pointer_;
        return Step::Continue;
    }

    Step file_slash_state(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
            start_buffer_after_pointer();
            return Step::Continue;
        }
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(remaining_from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path.front())) {
                url_.path.push_back(base_->path.front());
            }
        }
        state_ = State::Path;
        --pointer_;
        return Step::Continue;
    }

    Step file_host_state(int c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            const std::string_view buffer = buffer_view();
            --pointer_;
            if (!has_override() && is_windows_drive_letter(buffer)) {
                // The drive letter quirk: "file://C|/" keeps "C|" as the
                // first path segment rather than as a host.
                segment_ = {buffer[0], buffer[1]};
                state_ = State::Path;
                return Step::Continue;
            }
            if (buffer.empty()) {
                url_.host_kind = HostKind::Empty;
                url_.host.clear();
                if (has_override()) return Step::Return;
                state_ = State::PathStart;
                return Step::Continue;
            }
            if (set_host_from(buffer) == Step::Fail) return Step::Fail;
            if (url_.host_kind == HostKind::Domain && url_.host == "localhost") {
                url_.host_kind = HostKind::Empty;
                url_.host.clear();
            }
            if (has_override()) return Step::Return;
            state_ = State::PathStart;
            return Step::Continue;
        }
        static constexpr detail::ByteSet kStops = detail::ByteSet{}.add_chars("/\\?#");
        append_run_to_buffer(kStops);
        return Step::Continue;
    }

    Step path_start_state(int c) {
        if (special()) {
            state_ = State::Path;
            // Special paths always start with one slash, so one leading '/' or '\' is consumed;
            // any other code point is read again by the path state.
            if (c != '/' && c != '\\') --pointer_;
        } else if (!has_override() && c == '?') {
            begin_query();
        } else if (!has_override() && c == '#') {
            begin_fragment();
        } else if (c != kEof) {
            state_ = State::Path;
            if (c != '/') --pointer_;
        } else if (has_override() && url_.host_kind == HostKind::None) {
            // Setting an empty path on a URL with no host leaves one empty segment.
            url_.path.emplace_back();
        }
        return Step::Continue;
    }

    Step path_state(int c) {
        const auto is_slash = [this](int ch) { return ch == '/' || (special() && ch == '\\'); };
        const auto ends_segment = [&](int ch) {
            return ch == kEof || is_slash(ch) || (!has_override() && (ch == '?' || ch == '#'));
        };
        if (!ends_segment(c)) {
            // Percent-encode the whole run up to the end of the segment.
            static constexpr detail::ByteSet kSpecialStops = detail::ByteSet{}.add_chars("/\\?#");
            static constexpr detail::ByteSet kStops = detail::ByteSet{}.add_chars("/?#");
            static constexpr detail::ByteSet kOverrideSpecialStops = detail::ByteSet{}.add_chars("/\\");
            static constexpr detail::ByteSet kOverrideStops = detail::ByteSet{}.add_chars("/");
            // Under an override '?' and '#' don't end a segment, so they stay in it.
            const detail::ByteSet& stops = has_override() ? (special() ? kOverrideSpecialStops : kOverrideStops)
                                                          : (special() ? kSpecialStops : kStops);
            const std::ptrdiff_t end = find_stop(stops);
            detail::append_percent_encoded(
                segment_, input_.substr(static_cast<std::size_t>(pointer_), static_cast<std::size_t>(end - pointer_)),
                detail::kPathSet);
            pointer_ = end;
            // c becomes the stop byte and is handled in this same call; the loop's increment then
            // moves past it, or at the end pointer_ is size_ and the loop stops.
            c = pointer_ < size_ ? static_cast<unsigned char>(input_[pointer_]) : kEof;
        }
        // "/a/b/.." drops b and, because no slash follows, adds an empty segment, giving "/a/"; in
        // "/a/b/../c" the next segment follows instead.
        if (is_double_dot_segment(segment_)) {
            shorten_path();
            if (!is_slash(c)) url_.path.emplace_back();
        } else if (is_single_dot_segment(segment_)) {
            // "." adds nothing, except at the end, where "/a/." gives "/a/".
            if (!is_slash(c)) url_.path.emplace_back();
        } else {
            // Only the first segment of a file path is normalized: "C|" becomes "C:".
            if (scheme_type_ == SchemeType::File && url_.path.empty() && is_windows_drive_letter(segment_)) {
                segment_[1] = ':';
            }
            url_.path.push_back(std::move(segment_));
        }
        // Clearing also resets segment_ after its contents were moved into the path.
        segment_.clear();
        if (c == '?') begin_query();
        if (c == '#') begin_fragment();
        return Step::Continue;
    }

    Step opaque_path_state(int c) {
        if (c == '?' || c == '#') {
            // An opaque path never ends in spaces: "sc:x  ?q" has the path
            // "x". (At the end of the input the trimming already took them;
            // this keeps the serialization stable when the URL API later
            // drops the query or fragment.)
            std::string& path = url_.path.front();
            while (!path.empty() && path.back() == ' ') path.pop_back();
            if (c == '?') begin_query();
            if (c == '#') begin_fragment();
        } else if (c != kEof) {
            static constexpr detail::ByteSet kStops = detail::ByteSet{}.add_chars("?#");
            const std::ptrdiff_t end = find_stop(kStops);
            detail::append_percent_encoded(
                url_.path.front(),
                input_.substr(static_cast<std::size_t>(pointer_), static_cast<std::size_t>(end - pointer_)),
                detail::kC0ControlSet);
            // The pointer stops one byte before '?' or '#', so the next turn takes the branch
            // above; at the end the next turn is kEof.
            pointer_ = end - 1;
        }
        return Step::Continue;
    }

    Step query_state(int c) {
        if (c == kEof) return Step::Continue;
        if (!has_override() && c == '#') {
            begin_fragment();
            return Step::Continue;
        }
        static constexpr detail::ByteSet kStops = detail::ByteSet{}.add('#');
        // Under an override '#' belongs to the query, so the rest of the input is taken.
        const std::ptrdiff_t end = has_override() ? size_ : find_stop(kStops);
        detail::append_percent_encoded(
            *url_.query, input_.substr(static_cast<std::size_t>(pointer_), static_cast<std::size_t>(end - pointer_)),
            special() ? detail::kSpecialQuerySet : detail::kQuerySet);
        pointer_ = end - 1;
        return Step::Continue;
    }

    Step fragment_state(int c) {
        if (c == kEof) return Step::Continue;
        // The fragment takes everything up to the end in one step; the next turn is kEof.
        detail::append_percent_encoded(*url_.fragment, remaining_from_pointer(), detail::kFragmentSet);
        pointer_ = size_ - 1;
        return Step::Continue;
    }

    std::string_view input_;
    std::ptrdiff_t size_;
    // Briefly -1 after a restart and equal to size_ on the end-of-input turn.
    std::ptrdiff_t pointer_ = 0;
    std::ptrdiff_t buffer_start_ = 0;
    Url& url_;
    const Url* base_;
    State state_override_;
    State state_;
    SchemeType scheme_type_;
    // The path state's buffer: the current segment, already percent-encoded.
    std::string segment_;
    // Set at the first '@' of the authority; later '@'s add "%40", and an empty host after one
    // fails.
    bool at_sign_seen_ = false;
    // True between '[' and ']' in the host, where ':' does not start a port.
    bool inside_brackets_ = false;
    // Set once a ':' has split the userinfo; from then on all userinfo goes to the password.
    bool password_token_seen_ = false;
    Failure failure_ = Failure::None;
};

// `input` without ASCII tab or newline; `input` itself when it has none (the
// common case, which copies nothing).
std::string_view remove_tab_and_newline(std::string_view input, std::string& storage) {
    std::size_t i = 0;
    while (i < input.size() && !detail::kTabOrNewline.contains(input[i])) ++i;
    if (i == input.size()) return input;
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (!detail::kTabOrNewline.contains(c)) out.push_back(c);
    }
    storage = std::move(out);
    // The view points into storage, which the caller must keep alive as long as the view is used.
    return storage;
}

std::string_view trim_c0_control_or_space(std::string_view input) {
    while (!input.empty() && detail::kC0ControlOrSpace.contains(input.front())) input.remove_prefix(1);
    while (!input.empty() && detail::kC0ControlOrSpace.contains(input.back())) input.remove_suffix(1);
    return input;
}

}  // namespace

std::variant<Url, ParseError> parse(std::string_view input, const Url* base) {
    // Decode first, then strip: a tab between two stray bytes must not join
    // them into one code point.
    std::string repaired;
    std::string stripped;
    // text views either input or repaired; both outlive the parser below.
    std::string_view text = detail::valid_utf8_view(input, repaired);
    text = remove_tab_and_newline(trim_c0_control_or_space(text), stripped);

    Url url;
    const Failure failure = Parser(text, url, base, State::NoOverride).run();
    if (failure != Failure::None) return ParseError{std::string(detail::failure_message(failure))};
    return url;
}

bool basic_parse_with_override(std::string_view input, Url& url, State state_override) {
    std::string repaired;
    std::string stripped;
    std::string_view text = detail::valid_utf8_view(input, repaired);
    // Under an override tabs and newlines are removed, but leading and trailing C0 controls and
    // spaces are kept.
    text = remove_tab_and_newline(text, stripped);

    // The states below append to a component that the standard's callers
    // have set up beforehand; make sure it exists.
    switch (state_override) {
        case State::OpaquePath:
            url.has_opaque_path = true;
            if (url.path.empty()) url.path.emplace_back();
            break;
        case State::Query:
            if (!url.query) url.query.emplace();
            break;
        case State::Fragment:
            if (!url.fragment) url.fragment.emplace();
            break;
        default:
            break;
    }
    // No base URL is used; Return and the end of the input both count as success.
    return Parser(text, url, nullptr, state_override).run() == Failure::None;
}

}  // namespace platform::url
