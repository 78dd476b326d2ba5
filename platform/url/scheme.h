// The special schemes (URL Standard §4.1) and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::url::detail {

// NotSpecial covers every scheme outside the six listed, the empty scheme included.
enum class SchemeType : std::uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

// Classifies an already lower-cased scheme.
constexpr SchemeType scheme_type(std::string_view scheme) {
    // Switching on length first means each input is compared with at most two literals; "https"
    // has five bytes and is compared only with "https".
    switch (scheme.size()) {
        case 2:
            return scheme == "ws" ? SchemeType::Ws : SchemeType::NotSpecial;
        case 3:
            if (scheme == "wss") return SchemeType::Wss;
            if (scheme == "ftp") return SchemeType::Ftp;
            return SchemeType::NotSpecial;
        case 4:
            // The comparison is exact, so "HTTP" falls to NotSpecial, which is why the scheme must
            // already be lower case.
            if (scheme == "http") return SchemeType::Http;
            if (scheme == "file") return SchemeType::File;
            return SchemeType::NotSpecial;
        case 5:
            return scheme == "https" ? SchemeType::Https : SchemeType::NotSpecial;
        default:
            return SchemeType::NotSpecial;
    }
}

constexpr bool is_special(SchemeType type) { return type != SchemeType::NotSpecial; }

constexpr std::optional<std::uint16_t> default_port(SchemeType type) {
    switch (type) {
        case SchemeType::Http:
        case SchemeType::Ws:
            return 80;
        case SchemeType::Https:
        case SchemeType::Wss:
            return 443;
        case SchemeType::Ftp:
            return 21;
        // file is special but has no default port, so it shares the nullopt result with
        // non-special schemes.
        case SchemeType::File:
        case SchemeType::NotSpecial:
            return std::nullopt;
    }
    // Reached only for a value outside the enumerators, because every named one returns above.
    return std::nullopt;
}

}  // namespace platform::url::detail
