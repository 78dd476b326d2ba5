// A strict one-pass check of JSON text that names its first fault. It runs
// before any value is read, over texts as large as a picture sent as an
// array of 2,000,000 integers, so the common characters take the short road.
#include "core/json_syntax.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "url/char_classes.h"
#include "url/utf8.h"

namespace platform {
namespace {

// Each fault maps to one message in describe, and None is the only result that means the text is
// valid.
enum class Fault {
    None,
    EofWhileValue,
    EofWhileList,
    EofWhileObject,
    EofWhileString,
    ExpectedValue,
    ExpectedTrue,
    ExpectedFalse,
    ExpectedNull,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    KeyMustBeString,
    InvalidNumber,
    NumberOutOfRange,
    InvalidEscape,
    ControlCharacter,
    InvalidUtf8,
    LoneLeadingSurrogate,
    LoneTrailingSurrogate,
    TrailingComma,
    TrailingCharacters,
    RecursionLimit,
};

// None falls through to an empty text; json_syntax_error returns before ever asking for it.
const char* describe(Fault fault) {
    switch (fault) {
        case Fault::None:
            break;
        case Fault::EofWhileValue:
            return "EOF while parsing a value";
        case Fault::EofWhileList:
            return "EOF while parsing a list";
        case Fault::EofWhileObject:
            return "EOF while parsing an object";
        case Fault::EofWhileString:
            return "EOF while parsing a string";
        case Fault::ExpectedValue:
            return "expected value";
        case Fault::ExpectedTrue:
            return "expected `true`";
        case Fault::ExpectedFalse:
            return "expected `false`";
        case Fault::ExpectedNull:
            return "expected `null`";
        case Fault::ExpectedColon:
            return "expected `:`";
        case Fault::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Fault::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Fault::KeyMustBeString:
            return "key must be a string";
        case Fault::InvalidNumber:
            return "invalid number";
        case Fault::NumberOutOfRange:
            return "number out of range";
        case Fault::InvalidEscape:
            return "invalid escape";
        case Fault::ControlCharacter:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Fault::InvalidUtf8:
            return "invalid UTF-8 in a string";
        case Fault::LoneLeadingSurrogate:
            return "lone leading surrogate in hex escape";
        case Fault::LoneTrailingSurrogate:
            return "lone trailing surrogate in hex escape";
        case Fault::TrailingComma:
            return "trailing comma";
        case Fault::TrailingCharacters:
            return "trailing characters";
        case Fault::RecursionLimit:
            return "recursion limit exceeded";
    }
    return "";
}

using url::detail::is_ascii_digit;

// Characters that end the plain run of a string: the quote, the backslash,
// control characters and the start of every multi-byte sequence.
constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> stops{};
    // Bytes from 0x80 up stop the run so that utf8_sequence checks every multi-byte sequence.
    // Printable ASCII other than the quote and the backslash never stops it.
    for (int c = 0; c < 256; ++c) stops[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return stops;
}();

// A number with a fraction or an exponent that from_chars cannot hold is
// either too large (a fault) or so small that it reads as zero or a
// subnormal (as every reader takes it). Which one follows from the decimal
// place of its first significant digit.
bool overflows(std::string_view number) {
    // This is consulted only after from_chars reports out of range, so it need only tell huge from
    // tiny, not find the exact edge of a double. number() has already checked the grammar, so at
    // least one integer digit is present and digits follow any exponent marker.
    std::size_t i = number.front() == '-' ? 1 : 0;
    std::int64_t place = -1;  // place of the first significant digit, 10^place
    std::int64_t integer_digits = 0;
    for (; i < number.size() && is_ascii_digit(number[i]); ++i) ++integer_digits;
    // A nonzero integer part puts the first significant digit at integer_digits - 1. For
    // "123.4e306" that gives place 2, and 2 + 306 >= 0, so it overflows.
    if (integer_digits > 1 || number[i - 1] != '0') {
        place = integer_digits - 1;
    } else if (i < number.size() && number[i] == '.') {
        std::int64_t zeros = 0;
        for (++i; i < number.size() && number[i] == '0'; ++i) ++zeros;
        if (i == number.size() || !is_ascii_digit(number[i])) return false;  // zero in every digit
        place = -(zeros + 1);
    } else {
        // A lone zero integer with no fraction, such as "0e999", is zero whatever the exponent.
        return false;
    }
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
    std::int64_t exponent = 0;
    if (i < number.size()) {
        ++i;
        bool negative = number[i] == '-';
        if (number[i] == '-' || number[i] == '+') ++i;
        // Anything beyond a few thousand decides the same way.
        for (; i < number.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    return place + exponent >= 0;
}

// Walks the text once without recursion. Nesting is kept in a fixed array of open brackets, so
// depth is bounded by kJsonMaxDepth. On a fault at_ stays on the offending byte, or moves back to
// the token's start for range and surrogate faults, and offset() reports that position.
class Checker {
public:
    explicit Checker(std::string_view text) : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

    Fault check() {
        std::array<char, kJsonMaxDepth> open{};  // '[' or '{' per level
        std::size_t depth = 0;
        // Value expects any JSON value, and Key expects an object key and its colon. AfterValue
        // expects a comma or a closing bracket, or the end of the text at depth 0.
        enum class Next { Value, Key, AfterValue } next = Next::Value;
        for (;;) {
            skip_blanks();
            switch (next) {
                case Next::Value: {
                    // The short road runs only inside arrays. It stops before the last integer of
                    // a run, which the general path below then reads.
                    if (depth != 0 && open[depth - 1] == '[') skip_plain_integers();
                    if (at_ == end_) return depth == 0 ? Fault::EofWhileValue : eof_in(open[depth - 1]);
                    const char c = *at_;
                    if (c == '[' || c == '{') {
                        // With kJsonMaxDepth brackets already open, one more fails here instead of
                        // writing past the end of open.
                        if (depth == kJsonMaxDepth) return Fault::RecursionLimit;
                        open[depth++] = c;
                        ++at_;
                        skip_blanks();
                        // Empty containers close at once; otherwise "{}" would reach Key and fail
                        // as KeyMustBeString.
                        if (at_ != end_ && *at_ == (c == '[' ? ']' : '}')) {
                            ++at_;
                            --depth;
                            next = Next::AfterValue;
                        } else {
                            next = c == '[' ? Next::Value : Next::Key;
                        }
                        continue;
                    }
                    Fault fault = Fault::None;
                    if (c == '"')
                        fault = string();
                    else if (c == '-' || is_ascii_digit(c))
                        fault = number();
                    else if (c == 't')
                        fault = literal("true", Fault::ExpectedTrue);
                    else if (c == 'f')
                        fault = literal("false", Fault::ExpectedFalse);
                    else if (c == 'n')
                        fault = literal("null", Fault::ExpectedNull);
                    else
                        fault = Fault::ExpectedValue;
                    if (fault != Fault::None) return fault;
                    next = Next::AfterValue;
                    continue;
                }
                case Next::Key: {
                    if (at_ == end_) return Fault::EofWhileObject;
                    if (*at_ != '"') return Fault::KeyMustBeString;
                    if (Fault fault = string(); fault != Fault::None) return fault;
                    skip_blanks();
                    if (at_ == end_) return Fault::EofWhileObject;
                    if (*at_ != ':') return Fault::ExpectedColon;
                    ++at_;
                    next = Next::Value;
                    continue;
                }
                case Next::AfterValue: {
                    // Blanks after the top-level value were skipped above, so only a non-blank
                    // leftover counts as trailing, as in "1 2".
                    if (depth == 0) return at_ == end_ ? Fault::None : Fault::TrailingCharacters;
                    const char container = open[depth - 1];
                    if (at_ == end_) return eof_in(container);
                    const char close = container == '[' ? ']' : '}';
                    if (*at_ == close) {
                        ++at_;
                        --depth;
                        continue;
                    }
                    if (*at_ != ',')
                        return container == '[' ? Fault::ExpectedListCommaOrEnd : Fault::ExpectedObjectCommaOrEnd;
                    ++at_;
                    skip_blanks();
                    // Example: "[1, ]" fails here with the cursor on the ']'.
                    if (at_ != end_ && *at_ == close) return Fault::TrailingComma;
                    next = container == '[' ? Next::Value : Next::Key;
                    continue;
                }
            }
        }
    }

    // Byte offset of the cursor, meaningful once check() has returned a fault.
    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    static Fault eof_in(char container) { return container == '[' ? Fault::EofWhileList : Fault::EofWhileObject; }

    void skip_blanks() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    // A picture comes as a long run of plain integers, each followed by a
    // comma and the next one. Such a run takes a short road; the element
    // that ends it, and everything else, the general one.
    void skip_plain_integers() {
        // Each pass takes one integer and its comma, but only when a digit follows the comma. In
        // "[1,2,3]" it stops on the '3', whose ']' leaves it to number(). A leading zero is taken
        // alone, so "01," stops on the '1' and number() reports InvalidNumber. A '-', '.', 'e' or
        // a blank also hands over to the general path.
        for (;;) {
            const char* p = at_;
            if (p == end_ || !is_ascii_digit(*p)) return;
            if (*p == '0') {
                ++p;
            } else {
                while (p != end_ && is_ascii_digit(*p)) ++p;
            }
            if (end_ - p < 2 || *p != ',' || !is_ascii_digit(p[1])) return;
            at_ = p + 1;
        }
    }

    // A word cut off by the end, such as "tru", is EofWhileValue. A wrong letter, such as "trux",
    // gives the word's own mismatch fault.
    Fault literal(std::string_view word, Fault mismatch) {
        for (char expected : word) {
            if (at_ == end_) return Fault::EofWhileValue;
            if (*at_ != expected) return mismatch;
            ++at_;
        }
        return Fault::None;
    }

    // Checks the JSON number grammar: an optional minus, then a lone zero or digits without a
    // leading zero, then an optional fraction and an optional exponent.
    Fault number() {
        const char* start = at_;
        if (*at_ == '-') ++at_;
        if (at_ == end_) return Fault::EofWhileValue;
        if (*at_ == '0') {
            ++at_;
            if (at_ != end_ && is_ascii_digit(*at_)) return Fault::InvalidNumber;
        } else if (is_ascii_digit(*at_)) {
            while (at_ != end_ && is_ascii_digit(*at_)) ++at_;
        } else {
            return Fault::InvalidNumber;
        }
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            integer = false;
            if (Fault fault = digits_after(1); fault != Fault::None) return fault;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            integer = false;
            // "1e+5" skips two marker characters and "1e5" one. "1e" and "1e+" end as
            // EofWhileValue, and "1ex" as InvalidNumber.
            const bool signed_exponent = at_ + 1 != end_ && (at_[1] == '+' || at_[1] == '-');
            if (Fault fault = digits_after(signed_exponent ? 2 : 1); fault != Fault::None) return fault;
        }
        // Integers of any length are accepted without conversion; only fractions and exponents go
        // through from_chars.
        if (integer) return Fault::None;
        double value = 0;
        if (std::from_chars(start, at_, value).ec == std::errc::result_out_of_range &&
            overflows(std::string_view(start, static_cast<std::size_t>(at_ - start)))) {
            // The cursor moves back so that the reported column is the number's first character.
            at_ = start;
            return Fault::NumberOutOfRange;
        }
        return Fault::None;
    }

    // Skips `marker` characters (the point, or the exponent's letter and
    // sign), then needs at least one digit.
    Fault digits_after(int marker) {
        at_ += marker;
        if (at_ == end_) return Fault::EofWhileValue;
        if (!is_ascii_digit(*at_)) return Fault::InvalidNumber;
        while (at_ != end_ && is_ascii_digit(*at_)) ++at_;
        return Fault::None;
    }

    // The stop table lets plain text pass in one tight loop. Only the quote, escapes, control
    // characters and non-ASCII bytes reach the checks below.
    Fault string() {
        ++at_;  // the opening quote
        for (;;) {
            while (at_ != end_ && !kStringStops[static_cast<unsigned char>(*at_)]) ++at_;
            if (at_ == end_) return Fault::EofWhileString;
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                return Fault::None;
            }
            Fault fault = c == '\\' ? escape() : c < 0x20 ? Fault::ControlCharacter : utf8_sequence();
            if (fault != Fault::None) return fault;
        }
    }

    Fault escape() {
        // Kept so that surrogate faults point at the escape's backslash.
        const char* start = at_;
        ++at_;
        if (at_ == end_) return Fault::EofWhileString;
        switch (*at_) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++at_;
                return Fault::None;
            case 'u':
                break;
            default:
                return Fault::InvalidEscape;
        }
        ++at_;
        int unit = 0;
        if (Fault fault = hex4(unit); fault != Fault::None) return fault;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            at_ = start;
            return Fault::LoneTrailingSurrogate;
        }
        if (unit < 0xD800 || unit > 0xDBFF) return Fault::None;
        // A leading surrogate needs a trailing one in the next escape.
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') {
            at_ = start;
            return Fault::LoneLeadingSurrogate;
        }
        at_ += 2;
        int trailing = 0;
        if (Fault fault = hex4(trailing); fault != Fault::None) return fault;
        if (trailing < 0xDC00 || trailing > 0xDFFF) {
            at_ = start;
            return Fault::LoneLeadingSurrogate;
        }
        return Fault::None;
    }

    // Reads exactly four hex digits into unit, which the caller starts at zero, so the result is
    // at most 0xFFFF.
    Fault hex4(int& unit) {
        for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ == end_) return Fault::EofWhileString;
            if (!url::detail::is_ascii_hex(*at_)) return Fault::InvalidEscape;
            unit = unit * 16 + static_cast<int>(url::detail::hex_value(*at_));
        }
        return Fault::None;
    }

    // One well-formed UTF-8 sequence of two to four bytes (RFC 3629): no
    // overlong forms, no surrogates, nothing above U+10FFFF.
    Fault utf8_sequence() {
        // decode_utf8_sequence reads from the cursor and reports the sequence's length and
        // validity; only a valid length moves the cursor.
        bool valid = false;
        const std::size_t length =
            url::detail::decode_utf8_sequence(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0, valid);
        if (!valid) return Fault::InvalidUtf8;
        at_ += length;
        return Fault::None;
    }

    const char* begin_;
    const char* at_;
    const char* end_;
};

}  // namespace

std::optional<std::string> json_syntax_error(std::string_view text) {
    Checker checker(text);
    const Fault fault = checker.check();
    if (fault == Fault::None) return std::nullopt;
    const std::string_view before = text.substr(0, checker.offset());
    const std::size_t last_break = before.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return std::string(describe(fault)) + " at line " + std::to_string(line) + " column " +
           std::to_string(before.size() - line_start + 1);
}

}  // namespace platform
