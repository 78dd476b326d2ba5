// Why a parse failed. The parser passes these small codes around and only
// turns the final one into the display text of ParseError.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::url::detail {

// One byte per code; parse_host and domain_to_ascii return None to mean the step succeeded, so
// callers compare against None rather than checking a flag.
enum class Failure : std::uint8_t {
    None,
    RelativeWithoutBase,
    RelativeWithOpaqueBase,
    InvalidScheme,
    MissingHost,
    InvalidPort,
    InvalidIpv4,
    InvalidIpv6,
    InvalidDomain,
    InvalidDomainCharacter,
    InvalidHostCharacter,
};

// None yields an empty message because it is never shown; every other code yields the display text
// placed in ParseError.
constexpr std::string_view failure_message(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "";
        case Failure::RelativeWithoutBase:
            return "relative URL without a base";
        case Failure::RelativeWithOpaqueBase:
            return "relative URL with a base that has an opaque path";
        case Failure::InvalidScheme:
            return "invalid URL scheme";
        case Failure::MissingHost:
            return "empty host";
        case Failure::InvalidPort:
            return "invalid port number";
        case Failure::InvalidIpv4:
            return "invalid IPv4 address";
        case Failure::InvalidIpv6:
            return "invalid IPv6 address";
        case Failure::InvalidDomain:
            return "invalid international domain name";
        case Failure::InvalidDomainCharacter:
            return "invalid domain character";
        case Failure::InvalidHostCharacter:
            return "invalid host character";
    }
    // Reached only for a value outside the listed enumerators, such as one produced by casting an
    // integer.
    return "invalid URL";
}

}  // namespace platform::url::detail
