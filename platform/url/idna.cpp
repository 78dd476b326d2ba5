// Domain to ASCII (URL Standard §3.5) over ICU's UTS #46 implementation.
#include <unicode/uidna.h>

#include <climits>
#include <memory>

#include "url/char_classes.h"
#include "url/host.h"
#include "url/utf8.h"

namespace platform::url::detail {

namespace {

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaHandle = std::unique_ptr<UIDNA, UidnaCloser>;

// UTS #46 with the URL Standard's beStrict=false options: CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and CheckJoiners on,
// non-transitional. An ICU UTS46 object is immutable and safe to share
// between threads.
const UIDNA* uts46() {
    static const UidnaHandle handle = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return UidnaHandle(U_SUCCESS(status) ? idna : nullptr);
    }();
    return handle.get();
}

// ICU reports these whatever the options; they belong to CheckHyphens and
// VerifyDnsLength, both of which the URL Standard turns off.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_xn_dash_dash(std::string_view label) { return label.size() >= 4 && label.substr(0, 4) == "xn--"; }

// UTS #46 (since Unicode 15.1) has a validity rule for CheckHyphens=false
// that the ICU we build against predates: no label may begin with "xn--"
// once decoded ("xn--xn--a--gua" decodes to such a label). A decoded label
// that begins so has "--" at positions 3 and 4, which ICU reports as
// HYPHEN_3_4, so only names with that report need decoding here.
bool has_label_decoding_to_xn(const UIDNA* idna, std::string_view ascii) {
    std::string unicode(ascii.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<std::int32_t>(ascii.size()), unicode.data(),
                                    static_cast<std::int32_t>(unicode.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            unicode.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return true;
        unicode.resize(static_cast<std::size_t>(length));
        break;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = unicode.find('.', start);
        const std::string_view label = std::string_view(unicode).substr(start, dot - start);
        if (starts_with_xn_dash_dash(label)) return true;
        if (dot == std::string::npos) return false;
        start = dot + 1;
    }
}

// The standard's shortcut: an ASCII domain none of whose labels starts with
// "xn--" (in any case) maps to its lower-case form under UTS #46 ToASCII.
bool ascii_fast_path(std::string_view domain, std::string& ascii) {
    if (!is_ascii(domain)) return false;
    std::size_t label_start = 0;
    while (label_start <= domain.size()) {
        const std::string_view label = domain.substr(label_start, 4);
        if (label.size() == 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-') {
            return false;
        }
        const std::size_t dot = domain.find('.', label_start);
        if (dot == std::string_view::npos) break;
        label_start = dot + 1;
    }
    ascii.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) ascii[i] = ascii_lower(domain[i]);
    return true;
}

bool icu_to_ascii(std::string_view domain, std::string& ascii) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
    // Mapping rarely grows a name by much; punycode can, so retry once with
    // the size ICU asks for.
    ascii.resize(domain.size() * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), ascii.data(),
                                   static_cast<std::int32_t>(ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            ascii.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) return false;
        if ((info.errors & ~kIgnoredErrors) != 0) return false;
        ascii.resize(static_cast<std::size_t>(length));
        return (info.errors & UIDNA_ERROR_HYPHEN_3_4) == 0 || !has_label_decoding_to_xn(idna, ascii);
    }
    return false;
}

}  // namespace

Failure domain_to_ascii(std::string_view domain, std::string& ascii) {
    if (!ascii_fast_path(domain, ascii) && !icu_to_ascii(domain, ascii)) return Failure::InvalidDomain;
    if (ascii.empty()) return Failure::InvalidDomain;
    for (char c : ascii) {
        if (kForbiddenDomain.contains(c)) return Failure::InvalidDomainCharacter;
    }
    return Failure::None;
}

}  // namespace platform::url::detail
