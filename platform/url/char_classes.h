// Byte classes of the URL Standard as constexpr lookup tables.
//
// The parser works on UTF-8 bytes of text that has already been made valid
// UTF-8, so every class below is a class of bytes: each byte of a non-ASCII
// code point is >= 0x80 and never matches an ASCII delimiter, and every
// percent-encode set contains all of them (they all contain every code point
// above U+007E).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "url/url.h"

namespace platform::url::detail {

class ByteSet {
public:
    constexpr ByteSet() = default;

    constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1u; }
    constexpr bool contains(char c) const { return contains(static_cast<unsigned char>(c)); }

    constexpr ByteSet& add(unsigned char b) {
        bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
        return *this;
    }
    constexpr ByteSet& add_range(unsigned char first, unsigned char last) {
        for (unsigned b = first; b <= last; ++b) add(static_cast<unsigned char>(b));
        return *this;
    }
    constexpr ByteSet& add_chars(std::string_view chars) {
        for (char c : chars) add(static_cast<unsigned char>(c));
        return *this;
    }
    constexpr ByteSet& add_set(const ByteSet& other) {
        for (int i = 0; i < 4; ++i) bits_[i] |= other.bits_[i];
        return *this;
    }

private:
    std::array<std::uint64_t, 4> bits_{};
};

namespace sets {

constexpr ByteSet make_digits() { return ByteSet{}.add_range('0', '9'); }
constexpr ByteSet make_alpha() { return ByteSet{}.add_range('a', 'z').add_range('A', 'Z'); }
constexpr ByteSet make_hex() { return make_digits().add_range('a', 'f').add_range('A', 'F'); }

// §1.3: C0 controls and every code point above U+007E.
constexpr ByteSet make_c0_control() { return ByteSet{}.add_range(0x00, 0x1F).add_range(0x7F, 0xFF); }
constexpr ByteSet make_fragment() { return make_c0_control().add_chars(" \"<>`"); }
constexpr ByteSet make_query() { return make_c0_control().add_chars(" \"#<>"); }
constexpr ByteSet make_special_query() { return make_query().add('\''); }
constexpr ByteSet make_path() { return make_query().add_chars("?^`{}"); }
constexpr ByteSet make_userinfo() { return make_path().add_chars("/:;=@[\\]|"); }
constexpr ByteSet make_component() { return make_userinfo().add_chars("$%&+,"); }
constexpr ByteSet make_form_urlencoded() { return make_component().add_chars("!'()~"); }

// §3.1 host code points.
constexpr ByteSet make_forbidden_host() { return ByteSet{}.add(0x00).add_chars("\t\n\r #/:<>?@[\\]^|"); }
constexpr ByteSet make_forbidden_domain() { return make_forbidden_host().add_range(0x00, 0x1F).add('%').add(0x7F); }

}  // namespace sets

inline constexpr ByteSet kDigit = sets::make_digits();
inline constexpr ByteSet kAlpha = sets::make_alpha();
inline constexpr ByteSet kHexDigit = sets::make_hex();
inline constexpr ByteSet kAlphanumeric = sets::make_alpha().add_set(sets::make_digits());
// Code points after the first one of a scheme.
inline constexpr ByteSet kSchemeChar = sets::make_alpha().add_set(sets::make_digits()).add_chars("+-.");
inline constexpr ByteSet kTabOrNewline = ByteSet{}.add_chars("\t\n\r");
inline constexpr ByteSet kC0ControlOrSpace = ByteSet{}.add_range(0x00, 0x20);
inline constexpr ByteSet kForbiddenHost = sets::make_forbidden_host();
inline constexpr ByteSet kForbiddenDomain = sets::make_forbidden_domain();

inline constexpr ByteSet kC0ControlSet = sets::make_c0_control();
inline constexpr ByteSet kFragmentSet = sets::make_fragment();
inline constexpr ByteSet kQuerySet = sets::make_query();
inline constexpr ByteSet kSpecialQuerySet = sets::make_special_query();
inline constexpr ByteSet kPathSet = sets::make_path();
inline constexpr ByteSet kUserinfoSet = sets::make_userinfo();
inline constexpr ByteSet kComponentSet = sets::make_component();
inline constexpr ByteSet kFormUrlencodedSet = sets::make_form_urlencoded();

constexpr const ByteSet& encode_set(EncodeSet set) {
    switch (set) {
        case EncodeSet::C0Control:
            return kC0ControlSet;
        case EncodeSet::Fragment:
            return kFragmentSet;
        case EncodeSet::Query:
            return kQuerySet;
        case EncodeSet::SpecialQuery:
            return kSpecialQuerySet;
        case EncodeSet::Path:
            return kPathSet;
        case EncodeSet::Userinfo:
            return kUserinfoSet;
        case EncodeSet::Component:
            return kComponentSet;
        case EncodeSet::FormUrlencoded:
            return kFormUrlencodedSet;
    }
    return kC0ControlSet;
}

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return kAlpha.contains(c); }
constexpr bool is_ascii_hex(char c) { return kHexDigit.contains(c); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Value of an ASCII hex digit; the caller has checked is_ascii_hex.
constexpr unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}

}  // namespace platform::url::detail
