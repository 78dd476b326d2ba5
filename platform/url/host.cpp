// The host parser (URL Standard §3.5).
#include "url/host.h"

#include "url/char_classes.h"
#include "url/percent_encoding.h"
#include "url/utf8.h"

namespace platform::url::detail {

namespace {

// Any forbidden-host byte fails the whole host; otherwise controls and bytes of 0x7F and above are
// percent-encoded, and an empty result is classed Empty rather than Opaque.
Failure parse_opaque_host(std::string_view input, HostKind& kind, std::string& serialized) {
    for (char c : input) {
        if (kForbiddenHost.contains(c)) return Failure::InvalidHostCharacter;
    }
    serialized.clear();
    append_percent_encoded(serialized, input, kC0ControlSet);
    kind = serialized.empty() ? HostKind::Empty : HostKind::Opaque;
    return Failure::None;
}

}  // namespace

Failure parse_host(std::string_view input, bool is_opaque, HostKind& kind, std::string& serialized) {
    // The bracket test comes before the opaque check, so "[::1]" is parsed as IPv6 for special and
    // opaque hosts alike.
    if (!input.empty() && input.front() == '[') {
        // The size test also rejects the lone "[", whose first and last byte coincide.
        if (input.back() != ']' || input.size() < 2) return Failure::InvalidIpv6;
        const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return Failure::InvalidIpv6;
        serialized.assign(1, '[');
        append_ipv6(serialized, *address);
        serialized.push_back(']');
        kind = HostKind::Ipv6;
        return Failure::None;
    }
    if (is_opaque) return parse_opaque_host(input, kind, serialized);

    // UTF-8 decode without BOM of the percent-decoding: bytes that do not
    // form UTF-8 become U+FFFD, which UTS #46 then rejects.
    std::string decoded;
    std::string_view domain = input;
    // Percent-decoding is done only when a '%' is present; otherwise the domain is a view of the
    // input with no copy.
    if (input.find('%') != std::string_view::npos) {
        append_percent_decoded(decoded, input);
        if (!is_valid_utf8(decoded)) {
            std::string repaired;
            append_utf8_replacing_invalid(decoded, repaired);
            decoded.swap(repaired);
        }
        domain = decoded;
    }

    // serialized receives the ASCII domain and is then reused as the IPv4 parser's input before
    // being overwritten.
    if (const Failure failure = domain_to_ascii(domain, serialized); failure != Failure::None) return failure;
    // A host whose last label is numeric must parse as IPv4; if it does not, the host fails
    // instead of falling back to a domain.
    if (ends_in_a_number(serialized)) {
        const std::optional<std::uint32_t> address = parse_ipv4(serialized);
        if (!address) return Failure::InvalidIpv4;
        serialized.clear();
        append_ipv4(serialized, *address);
        kind = HostKind::Ipv4;
        return Failure::None;
    }
    kind = HostKind::Domain;
    return Failure::None;
}

}  // namespace platform::url::detail
