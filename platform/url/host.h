// The host parser (URL Standard §3.5) and its parts: domain to ASCII, the
// IPv4 and IPv6 parsers and serializers, and the opaque-host parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/failure.h"
#include "url/url.h"

namespace platform::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Host parser. `input` is valid UTF-8; on success `kind` and `serialized`
// hold the host and its serialization (IPv6 in brackets).
Failure parse_host(std::string_view input, bool is_opaque, HostKind& kind, std::string& serialized);

// Domain to ASCII with beStrict false. `domain` is valid UTF-8.
Failure domain_to_ascii(std::string_view domain, std::string& ascii);

bool ends_in_a_number(std::string_view ascii_domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view ascii_domain);
void append_ipv4(std::string& out, std::uint32_t address);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
void append_ipv6(std::string& out, const Ipv6Address& address);

}  // namespace platform::url::detail
