// The updater's rules as tables: the manifest, the version and platform-key
// choice, the download texts, base64 and the minisign file format, the file
// kinds, the temporary names, the installers' command lines and the launch
// results.
#include <sys/stat.h>

#include "installer.h"
#include "platform/services.h"
#include "minisign.h"
#include "updater_component.h"
#include "updater_support.h"

namespace {

using namespace tovel_desktop::updater;
using tovel_test::Bytes;
using tovel_test::TempDir;

// One line that says what a manifest read gave.
std::string summary(const std::variant<ReleaseManifest, ManifestError>& read) {
    // A failed read gets a "not json: " prefix when the body could not be decoded at all, and
    // "error: " when it decoded but broke a manifest rule. One expected string therefore fixes
    // both the kind of failure and its exact text.
    if (auto* e = std::get_if<ManifestError>(&read)) return (e->not_json ? "not json: " : "error: ") + e->text;
    const auto& m = std::get<ReleaseManifest>(read);
    // Fields are appended in a fixed order (version, notes, date, platforms, top-level pair), each
    // only when present. An absent or null optional field leaves no trace, which is why the null
    // notes and pub_date row gives the same summary as the first row.
    std::string out = "version=" + platform::format_version(m.version);
    if (m.notes) out += " notes=" + *m.notes;
    if (m.pub_date) out += " date=" + *m.pub_date;
    if (m.platforms) {
        out += " platforms=";
        // Each platform entry is written as key>url|signature followed by ";". Entries appear in
        // the map's iteration order.
        for (const auto& [key, entry] : *m.platforms) out += key + ">" + entry.url + "|" + entry.signature + ";";
    }
    // A missing top-level signature shows as "-". An absent signature then reads differently from
    // an empty one.
    if (m.url) out += " url=" + *m.url + "|" + m.signature.value_or("-");
    return out;
}

// A valid platforms object with a single windows-x86_64 entry. Most rows splice it in, so each row
// varies only the field it tests.
const std::string kEntry = R"({"windows-x86_64":{"url":"https://h.example/a.exe","signature":"s"}})";

// The rows cover `name` as an alias of `version`, null optional fields, and the top-level
// url/signature pair used only without `platforms`. They also cover duplicates at every level
// (with `name` and `version` counting as one field), missing and mistyped fields, version and date
// checks, a non-object body, and bodies that are not JSON.
TEST(ManifestRules, ReadAsTheTableSays) {
    struct Row {
        std::string body;
        std::string expected;
    };
    const Row rows[] = {
        {R"({"version":"0.3.7","platforms":)" + kEntry + "}",
         "version=0.3.7 platforms=windows-x86_64>https://h.example/a.exe|s;"},
        // `name` stands for `version`; every leading "v" goes.
        {R"({"name":"vv0.3.7","platforms":)" + kEntry + "}",
         "version=0.3.7 platforms=windows-x86_64>https://h.example/a.exe|s;"},
        {R"({"version":"0.3.7","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z","extra":[1,{"a":2}],"platforms":)" +
             kEntry + "}",
         "version=0.3.7 notes=Fixes date=2026-12-01T10:00:00Z platforms=windows-x86_64>https://h.example/a.exe|s;"},
        {R"({"version":"0.3.7","notes":null,"pub_date":null,"platforms":)" + kEntry + "}",
         "version=0.3.7 platforms=windows-x86_64>https://h.example/a.exe|s;"},
        // Without `platforms` the top-level pair is read; with it, ignored.
        {R"({"version":"0.3.7","url":"https://h.example/b.exe","signature":"t"})",
         "version=0.3.7 url=https://h.example/b.exe|t"},
        {R"({"version":"0.3.7","platforms":null,"url":"https://h.example/b.exe","signature":"t"})",
         "version=0.3.7 url=https://h.example/b.exe|t"},
        {R"({"version":"0.3.7","url":5,"platforms":)" + kEntry + "}",
         "version=0.3.7 platforms=windows-x86_64>https://h.example/a.exe|s;"},
        {R"({"version":"0.3.7","signature":"t"})", "error: the `url` field was not set on the updater response"},
        {R"({"version":"0.3.7","url":"https://h.example/b.exe"})",
         "error: the `signature` field was not set on the updater response"},
        {R"({"version":"0.3.7","url":null,"signature":"t"})",
         "error: the `url` field was not set on the updater response"},
        {R"({"platforms":)" + kEntry + "}", "error: missing field `version`"},
        {R"({"version":"0.3.7","name":"0.3.8","platforms":)" + kEntry + "}", "error: duplicate field `version`"},
        {R"({"version":"0.3.7","version":"0.3.7","platforms":)" + kEntry + "}", "error: duplicate field `version`"},
        {R"({"x":1,"version":"0.3.7","x":2,"platforms":)" + kEntry + "}", "error: duplicate field `x`"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":{"url":"https://h.example/a.exe","signature":"s"},)"
         R"("windows-x86_64":{"url":"https://h.example/b.exe","signature":"t"}}})",
         "error: duplicate key `windows-x86_64` in `platforms`"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":{"url":"https://h.example/a.exe","url":"https://h.example/a.exe","signature":"s"}}})",
         "error: duplicate field `url`"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":{"url":"https://h.example/a.exe"}}})",
         "error: missing field `signature`"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":{"signature":"s"}}})", "error: missing field `url`"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":{"url":"a.exe","signature":"s"}}})",
         "error: relative URL without a base"},
        {R"({"version":"0.3.7","platforms":{"windows-x86_64":"https://h.example/a.exe"}})",
         "error: invalid type for `windows-x86_64`: expected an object, found a string"},
        {R"({"version":"0.3.7","platforms":[]})",
         "error: invalid type for `platforms`: expected an object, found an array"},
        {R"({"version":7,"platforms":)" + kEntry + "}",
         "error: invalid type for `version`: expected a string, found an integer"},
        {R"({"version":"0.3","platforms":)" + kEntry + "}",
         "error: unexpected end of input while parsing patch version number"},
        {R"({"version":"0.3.7","notes":["a"],"platforms":)" + kEntry + "}",
         "error: invalid type for `notes`: expected a string, found an array"},
        {R"({"version":"0.3.7","pub_date":"2026-13-01T00:00:00Z","platforms":)" + kEntry + "}",
         "error: invalid value for `pub_date`: input is out of range"},
        {R"([{"version":"0.3.7"}])", "error: invalid type: expected the release manifest object, found an array"},
        // Not JSON at all: the body cannot even be decoded.
        {"<!doctype html><html><body>Sign in</body></html>", "not json: error decoding response body"},
        {"", "not json: error decoding response body"},
        {R"({"version":"0.3.7",)", "not json: error decoding response body"},
    };
    // The body is streamed after a failed check so that the failing row can be found in the
    // output.
    for (const auto& row : rows) EXPECT_EQ(summary(read_release_manifest(row.body)), row.expected) << row.body;
}

// Accepted forms include lowercase t and z, fractional seconds, a colon offset and a second of 60.
// A leap day passes only in a leap year. Calendar or clock values past their limits give "out of
// range". A space separator, an empty fraction or an offset without a colon gives "invalid
// characters". A cut-off text gives "premature end", and anything after a complete value gives
// "trailing input".
TEST(ManifestRules, PublicationDatesFollowRfc3339) {
    const std::pair<const char*, const char*> rows[] = {
        {"2026-12-01T10:00:00Z", ""},
        {"2026-12-01t10:00:00z", ""},
        {"2026-12-01T10:00:00.123456+02:00", ""},
        {"2026-12-01T23:59:60-11:30", ""},
        {"2024-02-29T00:00:00Z", ""},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2026-04-31T00:00:00Z", "input is out of range"},
        {"2026-12-01T24:00:00Z", "input is out of range"},
        {"2026-12-01T10:00:00+24:00", "input is out of range"},
        {"2026-00-10T10:00:00Z", "input is out of range"},
        {"2026-12-01 10:00:00Z", "input contains invalid characters"},
        {"2026-12-01T10:00:00.Z", "input contains invalid characters"},
        {"2026-12-01T10:00:00+0200", "input contains invalid characters"},
        {"26-12-01T10:00:00Z", "input contains invalid characters"},
        {"2026-12-01T10:00:00", "premature end of input"},
        {"2026-12-01", "premature end of input"},
        {"2026-12-01T10:00:00Z ", "trailing input"},
    };
    for (const auto& [text, error] : rows) {
        auto checked = check_rfc3339(text);
        // An empty expected error means the text must be accepted. Any other value must equal the
        // error message exactly.
        EXPECT_EQ(checked ? std::string() : checked.error().message, error) << text;
    }
}

// The checker stands for an installed 0.3.6 of "Tovel", started with two process arguments. The
// bundle kind defaults to NSIS, so the NSIS-specific platform key is the first candidate in the
// offer tests.
UpdateChecker checker_for(BundleKind bundle = BundleKind::Nsis) {
    UpdateChecker checker;
    checker.options.app_name = "Tovel";
    checker.options.current_version = platform::parse_semver("0.3.6").value();
    checker.options.public_key = "KEY";
    checker.options.process_args = {"tovel-desktop", "x"};
    checker.options.bundle = bundle;
    return checker;
}

// "none", the error text, or the offered version, key and URL.
std::string offer(const std::string& body, BundleKind bundle = BundleKind::Nsis) {
    // Manifest errors carry their own prefix, so they cannot be mistaken for errors from the offer
    // step.
    auto read = read_release_manifest(body);
    if (auto* e = std::get_if<ManifestError>(&read)) return "manifest: " + e->text;
    auto offered = offer_from_manifest(checker_for(bundle), std::get<ReleaseManifest>(std::move(read)));
    // The offer step can fail after a good read, for example when no candidate platform key is in
    // the manifest. Its message is returned unchanged.
    if (!offered) return offered.error().message;
    // A successful result holding no release means the manifest's version is not newer than the
    // current one.
    if (!offered.value()) return "none";
    const auto& r = *offered.value();
    // The parts are joined by spaces, so a caller can take the version as the text before the
    // first space.
    return r.version + " " + r.platform_key + " " + r.download_url + " " + r.signature;
}

// The manifest has only the top-level url/signature pair, so the version is the sole thing that
// changes between rows.
std::string with_version(const std::string& version) {
    return R"({"version":")" + version + R"(","url":"https://h.example/a.exe","signature":"s"})";
}

// Only a version ranking strictly above 0.3.6 is offered, with numeric components compared as
// numbers. A pre-release ranks below its release. As the rows show, build metadata here makes
// 0.3.6+1 rank above 0.3.6. A leading "v" is stripped from the offered version.
TEST(VersionRule, OnlyAGreaterVersionIsOffered) {
    const std::pair<const char*, const char*> rows[] = {
        {"0.3.6", "none"},
        {"0.3.5", "none"},
        {"0.2.99", "none"},
        {"0.3.6-rc.1", "none"},  // a pre-release ranks below its release
        {"0.3.6+1", "0.3.6+1"},  // build metadata ranks above none
        {"0.3.7-beta.1", "0.3.7-beta.1"},
        {"v0.3.7", "0.3.7"},
        {"0.3.10", "0.3.10"},  // numerically, not by text
        {"1.0.0", "1.0.0"},
    };
    for (const auto& [version, expected] : rows) {
        std::string got = offer(with_version(version));
        // The text up to the first space is the offered version, or the whole word "none" when
        // nothing is offered.
        EXPECT_EQ(got.substr(0, got.find(' ')), expected) << version;
    }
}

TEST(PlatformKeys, TheInstallerKeyComesFirstThenThePlainOne) {
    // The list of candidates is os-arch-installer, then os-arch. Without an installer name only
    // os-arch remains.
    EXPECT_EQ(platform_candidates("windows", "x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_candidates("windows", "x86_64", std::nullopt), (std::vector<std::string>{"windows-x86_64"}));
    const std::pair<BundleKind, const char*> names[] = {{BundleKind::Deb, "deb"},
                                                        {BundleKind::Rpm, "rpm"},
                                                        {BundleKind::AppImage, "appimage"},
                                                        {BundleKind::Msi, "msi"},
                                                        {BundleKind::Nsis, "nsis"}};
    for (const auto& [kind, name] : names) EXPECT_EQ(installer_name(kind), std::optional<std::string>(name)) << name;
    // Unknown is the one bundle kind with no installer name, so it yields only the plain key.
    EXPECT_EQ(installer_name(BundleKind::Unknown), std::nullopt);

    // The entry's URL and signature both use the given file name, so the expected text shows which
    // entry was chosen.
    auto entry = [](const char* key, const char* file) {
        return std::string("\"") + key + R"(":{"url":"https://h.example/)" + file + R"(","signature":")" + file + "\"}";
    };
    auto manifest = [](const std::string& version, const std::string& entries) {
        return R"({"version":")" + version + R"(","platforms":{)" + entries + "}}";
    };
    struct Row {
        std::string body;
        BundleKind bundle;
        std::string expected;
    };
    // Lookup follows candidate order, not the order of entries in the manifest. Another
    // installer's key, such as -msi under NSIS, is never a candidate. A failure lists every
    // candidate that was tried.
    const Row rows[] = {
        {manifest("0.3.7", entry("windows-x86_64", "plain")), BundleKind::Nsis,
         "0.3.7 windows-x86_64 https://h.example/plain plain"},
        {manifest("0.3.7", entry("windows-x86_64", "plain") + "," + entry("windows-x86_64-nsis", "nsis")),
         BundleKind::Nsis, "0.3.7 windows-x86_64-nsis https://h.example/nsis nsis"},
        {manifest("0.3.7", entry("windows-x86_64-msi", "msi") + "," + entry("windows-x86_64", "plain")),
         BundleKind::Nsis, "0.3.7 windows-x86_64 https://h.example/plain plain"},
        {manifest("0.3.7", entry("windows-x86_64-nsis", "nsis")), BundleKind::Unknown,
         "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
        {manifest("0.3.7", entry("linux-x86_64", "l") + "," + entry("darwin-aarch64", "d")), BundleKind::Nsis,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {manifest("0.3.7", ""), BundleKind::Nsis,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        // The version decides first: nothing newer, no key needed.
        {manifest("0.3.6", entry("linux-x86_64", "l")), BundleKind::Nsis, "none"},
        // The top-level pair serves the first key.
        {with_version("0.3.7"), BundleKind::Nsis, "0.3.7 windows-x86_64-nsis https://h.example/a.exe s"},
        // A download over plain http is allowed: the https rule is the endpoint's.
        {manifest("0.3.7", R"("windows-x86_64":{"url":"http://h.example/a.exe","signature":"s"})"), BundleKind::Nsis,
         "0.3.7 windows-x86_64 http://h.example/a.exe s"},
    };
    // The bundle kind varies per row, which changes the candidate list handed to the offer step.
    for (const auto& row : rows) EXPECT_EQ(offer(row.body, row.bundle), row.expected) << row.body;
}

// The offer copies the manifest's date, notes and parsed version, plus the checker's app name,
// current version, key and process arguments. With this checker it also asks for a relaunch in
// Passive mode. The install step reads these values later.
TEST(VersionRule, TheOfferCarriesWhatTheInstallNeeds) {
    auto read = read_release_manifest(
        R"({"version":"v0.3.7","notes":"n","pub_date":"2026-12-01T10:00:00Z","url":"https://h.example/a.exe","signature":"s"})");
    auto offered = offer_from_manifest(checker_for(), std::get<ReleaseManifest>(std::move(read)));
    ASSERT_TRUE(offered && offered.value());
    const auto& r = *offered.value();
    EXPECT_EQ(r.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(r.notes, "n");
    EXPECT_EQ(platform::format_version(r.manifest.version), "0.3.7");
    EXPECT_EQ(r.app_name, "Tovel");
    EXPECT_EQ(platform::format_version(r.current_version), "0.3.6");
    EXPECT_EQ(r.public_key, "KEY");
    EXPECT_EQ(r.process_args, (std::vector<std::string>{"tovel-desktop", "x"}));
    EXPECT_TRUE(r.relaunch);
    EXPECT_EQ(r.install_mode, InstallMode::Passive);
}

// Accepted input is ASCII decimal digits with an optional leading "+", and leading zeros are
// allowed. The largest accepted value is UINT64_MAX; one more overflows to no value. Signs other
// than "+", inner blanks, lists, hex, exponents, non-ASCII digits and embedded NUL bytes are all
// refused.
TEST(DownloadRules, ContentLengthIsReadOnlyWhenItIsAPlainNumber) {
    const std::pair<std::string, std::optional<std::uint64_t>> rows[] = {
        {"0", 0},
        {"200000000", 200000000},
        {"+12", 12},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12, 12", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\xef\xbc\x91", std::nullopt},  // a full-width digit
        {std::string("1\x00", 2), std::nullopt},
    };
    // The text is printed in quotes so that empty and invisible input stays visible in a failure.
    for (const auto& [text, expected] : rows) EXPECT_EQ(parse_content_length(text), expected) << "\"" << text << "\"";
}

// Status and reason phrase sit inside backticks. A code with no known phrase, such as 299 or 420,
// gets "<unknown status code>" instead.
TEST(DownloadRules, StatusTextsNameTheReasonPhrase) {
    const std::pair<int, const char*> rows[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {403, "`Download request failed with status: 403 Forbidden`"},
        {301, "`Download request failed with status: 301 Moved Permanently`"},
        {503, "`Download request failed with status: 503 Service Unavailable`"},
        {599, "`Download request failed with status: 599 <unknown status code>`"},
        {299, "`Download request failed with status: 299 <unknown status code>`"},
        {420, "`Download request failed with status: 420 <unknown status code>`"},
    };
    for (const auto& [status, text] : rows) EXPECT_EQ(download_status_text(status), text) << status;
}

// Returns the decoded bytes as text, or the decoder's message behind "error: ".
std::string decoded(std::string_view text) {
    auto bytes = tovel_desktop::minisign::decode_base64(text);
    if (!bytes) return "error: " + bytes.error().message;
    return std::string(bytes.value().begin(), bytes.value().end());
}

// The decoder takes the standard alphabet with "+" and "/", needs padding to a multiple of four
// symbols, and refuses whitespace. An error names the symbol's byte value and its zero-based
// offset, e.g. "*" is 42 at offset 7 in "aGVsbG8*". "=" counts as an invalid symbol wherever real
// data still follows it. "aGVsbG9=" differs from the valid "aGVsbG8=" only in its last data
// symbol, and that symbol is refused.
TEST(Base64, StandardAlphabetWithPaddingAndTheDecodersTexts) {
    const std::pair<const char*, std::string> rows[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8h", "hello!"},
        {"aGk=", "hi"},
        {"QQ==", "A"},
        {"", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"aGVsbG8", "error: Invalid input length."},
        {"aGVsbG8*", "error: Invalid symbol 42, offset 7."},
        {"aGVs\nbG8=", "error: Invalid symbol 10, offset 4."},
        {"-_-_", "error: Invalid symbol 45, offset 0."},  // the URL-safe alphabet is not this one
        {"=aGV", "error: Invalid symbol 61, offset 0."},
        {"aG=k", "error: Invalid symbol 61, offset 2."},
        {"Q===", "error: Invalid symbol 61, offset 1."},
        {"aGVsbG9=", "error: Invalid last symbol 57, offset 6."},
        {"QR==", "error: Invalid last symbol 82, offset 1."},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(decoded(text), expected) << text;
}

// A minisign line: the base64 of the given bytes.
std::string line_of(const std::string& bytes) { return tovel_test::base64(bytes); }

TEST(MinisignFormat, FilesMustHaveTheirLinesAndLengths) {
    using namespace tovel_desktop::minisign;
    // The public-key payload is 42 bytes: the two-byte tag "Ed", an eight-byte id and a 32-byte
    // key.
    const std::string key_line = line_of("Ed" + std::string(8, 'i') + std::string(32, 'k'));
    // The signature payload is 74 bytes: the tag "ED", the same eight-byte id and a 64-byte
    // signature.
    const std::string sig_line = line_of("ED" + std::string(8, 'i') + std::string(64, 's'));
    // The global signature line decodes to 64 bytes.
    const std::string global = line_of(std::string(64, 'g'));
    struct Row {
        const char* what;
        std::string file;
        bool signature;  // a signature file, else a public-key file
        std::string expected;
    };
    // A key file needs exactly a comment line and a payload line. A signature file also needs a
    // "trusted comment: " line and the global line. Line ends may be \n or \r\n, and the final one
    // may be left out. Wrong lengths, extra lines, a missing prefix or bad base64 all give
    // kInvalidEncoding. A wrong algorithm tag gets its own message.
    const Row rows[] = {
        {"key", "untrusted comment: k\n" + key_line + "\n", false, ""},
        {"key without a final line end", "untrusted comment: k\r\n" + key_line, false, ""},
        {"key line only", key_line + "\n", false, kInvalidEncoding},
        {"key of 41 bytes", "c\n" + line_of("Ed" + std::string(39, 'k')) + "\n", false, kInvalidEncoding},
        {"key line not base64", "c\n" + key_line.substr(1) + "\n", false, kInvalidEncoding},
        {"key for another algorithm", "c\n" + line_of("EX" + std::string(40, 'k')) + "\n", false,
         "Unexpected signature algorithm"},
        {"key with more lines", "c\n" + key_line + "\nmore\n", false, kInvalidEncoding},
        {"signature", "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "\n", true, ""},
        {"signature without its global line", "c\n" + sig_line + "\ntrusted comment: t\n", true, kInvalidEncoding},
        {"signature without the trusted prefix", "c\n" + sig_line + "\ncomment: t\n" + global + "\n", true,
         kInvalidEncoding},
        {"signature line of 73 bytes", "c\n" + line_of("ED" + std::string(71, 's')) + "\ntrusted comment: t\n" + global,
         true, kInvalidEncoding},
        {"global signature of 63 bytes", "c\n" + sig_line + "\ntrusted comment: t\n" + line_of(std::string(63, 'g')),
         true, kInvalidEncoding},
        {"signature with more lines", "c\n" + sig_line + "\ntrusted comment: t\n" + global + "\nx\n", true,
         kInvalidEncoding},
    };
    for (const auto& row : rows) {
        std::string got;
        if (row.signature) {
            auto s = parse_signature(row.file);
            got = s ? "" : s.error().message;
            if (s) {
                // The parsed trusted comment is the text after its "trusted comment: " prefix.
                EXPECT_EQ(s.value().trusted_comment, "t") << row.what;
            }
        } else {
            auto k = parse_public_key(row.file);
            got = k ? "" : k.error().message;
        }
        EXPECT_EQ(got, row.expected) << row.what;
    }
}

// The trusted comment is split at tabs only. The first field starting with "version:" gives its
// remainder, which may be empty, and later version fields are ignored.
TEST(SignedVersion, TheFirstVersionFieldOfTheTrustedCommentDecides) {
    const std::pair<const char*, std::optional<std::string>> fields[] = {
        {"timestamp:1\tfile:a.exe\thashed", std::nullopt},
        {"version:0.3.7", "0.3.7"},
        {"timestamp:1\tversion:0.3.8\tversion:0.3.7", "0.3.8"},
        {"timestamp:1 version:0.3.8", std::nullopt},  // fields are split at tabs only
        {"version:", ""},
    };
    for (const auto& [comment, expected] : fields) EXPECT_EQ(signed_version(comment), expected) << comment;

    struct Row {
        const char* signed_text;
        const char* announced;
        bool matches;
    };
    // Leading "v"s are stripped from the signed text before comparing. Otherwise the texts must
    // agree exactly, including pre-release and build parts, and equal four-part texts also match.
    // An empty signed version fails against "0.3.7".
    const Row rows[] = {
        {"0.3.7", "0.3.7", true},     {"v0.3.7", "0.3.7", true},   {"vv0.3.7", "0.3.7", true},
        {"0.3.8", "0.3.7", false},    {"0.3.7+1", "0.3.7", false}, {"0.3.7-beta.1", "0.3.7", false},
        {"0.3.7+1", "0.3.7+1", true}, {"0.3.7.1", "0.3.7", false}, {"0.3.7.1", "0.3.7.1", true},
        {"", "0.3.7", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(signed_version_matches(row.signed_text, row.announced), row.matches)
            << row.signed_text << " / " << row.announced;
}

// An "MZ" start means NSIS. "PK" followed by 03 04, 05 06 or 07 08 means zip, and so does 03 04
// after a leading "PK00". The eight-byte header in the MSI row means MSI. Shorter prefixes, other
// bytes and empty input fail with one common message.
TEST(FileKinds, TheFirstBytesDecide) {
    const std::pair<std::string, std::string> rows[] = {
        {std::string("MZ\x90", 3), "nsis"},
        {"MZ", "nsis"},
        {std::string("PK\x03\x04", 4), "zip"},
        {std::string("PK\x05\x06", 4), "zip"},
        {std::string("PK\x07\x08rest", 8), "zip"},
        {std::string("PK00PK\x03\x04", 8), "zip"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "msi"},
        {"PK", "invalid updater binary format"},
        {std::string("PK\x03", 3), "invalid updater binary format"},
        {std::string("PK\x01\x02", 4), "invalid updater binary format"},
        {std::string("PK00PK\x03", 7), "invalid updater binary format"},
        {"M", "invalid updater binary format"},
        {"ZM", "invalid updater binary format"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), "invalid updater binary format"},
        {"", "invalid updater binary format"},
    };
    for (const auto& [bytes, expected] : rows) {
        auto kind = package_kind(tovel_test::to_bytes(bytes));
        // Maps the result to the label used in the table: the error text, or the kind's name.
        std::string got = !kind                               ? kind.error().message
                          : kind.value() == PackageKind::Zip  ? "zip"
                          : kind.value() == PackageKind::Nsis ? "nsis"
                                                              : "msi";
        EXPECT_EQ(got, expected) << bytes.size() << " bytes";
    }
}

TEST(TemporaryNames, FolderAndInstallerNames) {
    // The folder name is app-version-updater-random part. The installer name is
    // app-version-installer, with .exe for NSIS and .msi for MSI.
    EXPECT_EQ(updater_folder_name("Tovel", "0.3.7", "aB3xYz"), "Tovel-0.3.7-updater-aB3xYz");
    EXPECT_EQ(installer_file_name("Tovel", "0.3.7-beta.1", PackageKind::Nsis), "Tovel-0.3.7-beta.1-installer.exe");
    EXPECT_EQ(installer_file_name("Tovel", "0.3.7", PackageKind::Msi), "Tovel-0.3.7-installer.msi");
}

// A random source that hands out the given bytes in order, then zeros.
auto source_of(std::vector<std::uint8_t> bytes) {
    // Shared state lets every copy of the returned lambda keep one read position. Once the queue
    // runs out it hands out zeros, so a test can end any draw on "A".
    auto queue = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    auto at = std::make_shared<std::size_t>(0);
    return [queue, at](std::span<std::uint8_t> out) {
        for (auto& b : out) b = *at < queue->size() ? (*queue)[(*at)++] : 0;
    };
}

// Each accepted byte b becomes symbol b mod 62 of A–Z, a–z, 0–9. Bytes 248 and above are skipped
// because 248 is 4×62. Row one: 0→A, 61→9, 62→A, 247→9, 248 and 255 skipped, 1→B, 2→C, giving
// "A9A9BC". As the rows show, bytes come in pools of 16.
TEST(TemporaryNames, RandomPartsUseSixLettersOrDigitsWithoutBias) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    const Row rows[] = {
        // 248 and above would favour the first letters, so they are drawn again.
        {{0, 61, 62, 247, 248, 255, 1, 2}, "A9A9BC"},
        {{25, 26, 51, 52, 123, 124}, "Zaz09A"},
        {std::vector<std::uint8_t>(16, 255), "AAAAAA"},  // a whole pool refused, then zeros
    };
    for (const auto& row : rows) EXPECT_EQ(random_name_part(source_of(row.bytes)), row.expected) << row.expected;
}

// Sixteen zeros fill the first pool and give "AAAAAA", which is already taken. The name is then
// drawn again from the next pool of 1s. The new folder must be a directory with mode 0700.
TEST(TemporaryNames, ATakenNameIsDrawnAgainAndTheFolderIsPrivate) {
    TempDir temp;
    std::filesystem::create_directory(temp.path() / "Tovel-0.3.7-updater-AAAAAA");
    std::vector<std::uint8_t> draws(16, 0);         // first pool: "AAAAAA", taken
    draws.insert(draws.end(), {1, 1, 1, 1, 1, 1});  // second: "BBBBBB"
    auto folder = create_update_folder(temp.path(), "Tovel", "0.3.7", source_of(draws));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder.value(), temp.path() / "Tovel-0.3.7-updater-BBBBBB");
    struct stat st {};
    ASSERT_EQ(::stat(folder.value().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A source that only ever gives the taken name runs out of names.
    auto stuck = create_update_folder(temp.path(), "Tovel", "0.3.7",
                                      [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0); });
    // A source that only ever gives zeros draws the taken name on every try. The function gives up
    // with this message rather than looping forever.
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message, "too many temporary files exist");
    // A temporary folder that is not there is the file system's error.
    auto missing = create_update_folder(temp.path() / "gone", "Tovel", "0.3.7", source_of({}));
    ASSERT_FALSE(missing);
    // A missing parent folder reports the file system's error text unchanged.
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// An argument is quoted when it is empty or contains a blank, a tab or "/". Each quote gets a
// backslash, and backslashes directly before a quote are doubled. A trailing run of backslashes is
// doubled only when quoted, so the closing quote stays a quote: "C:\my dir\" ends in two
// backslashes and a quote.
TEST(InstallerCommandLines, NsisEscapingOfOneArgument) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"tovel://auth?code=x&state=y", "\"tovel://auth?code=x&state=y\""},
        {"-a=b c", "\"-a=b c\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "a\\\"b"},              // not quoted: no blank, tab or "/"
        {"a\\\\\"b", "a\\\\\\\\\\\"b"},  // two backslashes before a quote become four, plus one
        {"C:\\dir\\", "C:\\dir\\"},      // unquoted, so the trailing run stays
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [argument, expected] : rows) EXPECT_EQ(nsis_escape(argument), expected) << argument;
}

// A desktop without the Windows call splits the installer's parameters
// again as the installer's runtime would: what the escaping wrote is what
// the installer reads.
TEST(InstallerCommandLines, SplittingGivesBackWhatTheEscapingWrote) {
    // The arguments mix quotes, backslash runs, blanks and an empty one, so the round trip covers
    // every escaping branch.
    const std::vector<std::string> args = {"plain", "", "a b", "a\tb", "say \"hi\"", "a\"b", "a\\\\\"b",
                                           "C:\\dir\\", "C:\\my dir\\", "C:\\my dir\\\\", "back\\slash",
                                           "tovel://auth?code=x&state=y", "\\\\server\\share"};
    std::vector<std::string> escaped;
    for (const auto& a : args) escaped.push_back(nsis_escape(a));
    // Escaping each argument, joining and splitting again must give back the original list.
    EXPECT_EQ(platform::split_windows_arguments(join_parameters(escaped)), args);
    // Blanks and tabs separate words, and quotes toggle within a word. An unclosed quote runs to
    // the end of the line. Inside quotes, "" stands for one quote. Three backslashes before a
    // quote give one backslash and a literal quote.
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"/P  /UPDATE\t/R", {"/P", "/UPDATE", "/R"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        // Inside quotes "" is a quote, as the MSI relaunch property uses it.
        {"LAUNCHAPPARGS=\"\"\"a b\"\" c\"", {"LAUNCHAPPARGS=\"a b\" c"}},
        {"\\\\\\\"x", {"\\\"x"}},
    };
    for (const auto& [line, expected] : rows) EXPECT_EQ(platform::split_windows_arguments(line), expected) << line;
}

// Passive adds /P and Quiet adds /S, and /UPDATE is always present. With relaunch, /R is added
// except in BasicUi, then /ARGS and the escaped arguments. Without relaunch the arguments are
// dropped. Extra parameters come last.
TEST(InstallerCommandLines, NsisParametersByModeAndRelaunch) {
    struct Row {
        InstallMode mode;
        bool relaunch;
        std::vector<std::string> args;
        std::vector<std::string> extra;
        const char* expected;
    };
    const Row rows[] = {
        {InstallMode::Passive, true, {}, {}, "/P /UPDATE /R /ARGS"},
        {InstallMode::Quiet, true, {}, {}, "/S /UPDATE /R /ARGS"},
        {InstallMode::BasicUi, true, {}, {}, "/UPDATE /ARGS"},
        {InstallMode::Passive, false, {"ignored"}, {}, "/P /UPDATE"},
        {InstallMode::Passive,
         true,
         {"tovel://auth?code=abcdefghijklmnop&state=x"},
         {},
         "/P /UPDATE /R /ARGS \"tovel://auth?code=abcdefghijklmnop&state=x\""},
        {InstallMode::Passive,
         true,
         {"--flag", "a b", ""},
         {"/D=C:\\Apps"},
         "/P /UPDATE /R /ARGS --flag \"a b\" \"\" /D=C:\\Apps"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(join_parameters(nsis_parameters(row.mode, row.relaunch, row.args, row.extra)), row.expected)
            << row.expected;
}

// Plain text passes unchanged. Empty text, or text with a blank or a quote, is wrapped in ""
// pairs, and each inner quote becomes four quotes. When the argument starts with "-" and has "=",
// only the part after the first "=" is wrapped. Doubling is needed because the result sits inside
// the quoted LAUNCHAPPARGS value.
TEST(InstallerCommandLines, MsiEscapingOfOneArgument) {
    const std::pair<std::string, std::string> rows[] = {
        {"", "\"\"\"\""},
        {"plain", "plain"},
        {"-a=b", "-a=b"},
        {"a b", "\"\"a b\"\""},
        {"-a=b c", "-a=\"\"b c\"\""},
        {"-a=b=c d", "-a=\"\"b=c d\"\""},
        {"-ab c", "\"\"-ab c\"\""},
        {"x=y z", "\"\"x=y z\"\""},
        {"a\"b", "\"\"a\"\"\"\"b\"\""},
        {"-a=\"q\"", "-a=\"\"\"\"\"\"q\"\"\"\"\"\""},
        {"tovel://auth?code=x", "tovel://auth?code=x"},
    };
    for (const auto& [argument, expected] : rows) EXPECT_EQ(msi_escape(argument), expected) << argument;
}

TEST(InstallerCommandLines, MsiParametersByModeAndRelaunch) {
    const std::filesystem::path package = "/tmp/Tovel-0.3.7-updater-abcdef/Tovel-0.3.7-installer.msi";
    struct Row {
        InstallMode mode;
        bool relaunch;
        std::vector<std::string> args;
        std::vector<std::string> extra;
        std::string expected;
    };
    // The package path is always quoted after /i, whatever it contains.
    const std::string quoted = "\"" + package.string() + "\"";
    // The order is /i and the package, the mode switch (/passive, /qb+ or /quiet), /promptrestart,
    // then the extras. With relaunch, AUTOLAUNCHAPP=True follows, and then LAUNCHAPPARGS with the
    // escaped arguments joined inside one quoted value. Without relaunch the arguments are
    // dropped.
    const Row rows[] = {
        {InstallMode::Passive,
         true,
         {},
         {},
         "/i " + quoted + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {InstallMode::BasicUi,
         true,
         {},
         {},
         "/i " + quoted + " /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {InstallMode::Quiet, false, {"x"}, {}, "/i " + quoted + " /quiet /promptrestart"},
        {InstallMode::Passive,
         true,
         {"a b", "c"},
         {"TARGETDIR=x"},
         "/i " + quoted + " /passive /promptrestart TARGETDIR=x AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"a b\"\" c\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(join_parameters(msi_parameters(package, row.mode, row.relaunch, row.args, row.extra)), row.expected)
            << row.expected;
    // msiexec is found under System32 of the given system root. Without a root, the bare file name
    // is used.
    EXPECT_EQ(msiexec_path(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

TEST(InstallerCommandLines, TheLaunchGetsTheFileAndWhatFollowsIt) {
    const std::filesystem::path folder = "/tmp/Tovel-0.3.7-updater-abcdef";
    const std::string msi = (folder / "Tovel-0.3.7-installer.msi").string();
    const std::string exe = (folder / "Tovel-0.3.7-installer.exe").string();
    // Only the process arguments after the first reach the installer: "tovel-desktop" is left out
    // and "a b" is kept.
    OfferedRelease release;
    release.process_args = {"tovel-desktop", "a b"};
    struct Row {
        const char* what;
        std::string installer;
        PackageKind kind;
        bool msi_through_default_handler;
        std::optional<std::string> system_root;
        std::string file, parameters;
    };
    // NSIS always runs the installer file itself with the NSIS parameters. MSI runs msiexec with
    // the full MSI parameters. When the package goes through the default handler, the package
    // itself is the file and the "/i path" pair is left out of the parameters.
    const Row rows[] = {
        {"NSIS", exe, PackageKind::Nsis, false, "C:\\Windows", exe, "/P /UPDATE /R /ARGS \"a b\""},
        // The handler of a desktop without msiexec starts an NSIS installer as it is.
        {"NSIS, no msiexec", exe, PackageKind::Nsis, true, std::nullopt, exe, "/P /UPDATE /R /ARGS \"a b\""},
        {"MSI", msi, PackageKind::Msi, false, "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe",
         "/i \"" + msi + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"a b\"\"\""},
        {"MSI without SYSTEMROOT", msi, PackageKind::Msi, false, std::nullopt, "msiexec.exe",
         "/i \"" + msi + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"a b\"\"\""},
        // The package itself, and what follows it on msiexec's command line.
        {"MSI, no msiexec", msi, PackageKind::Msi, true, "C:\\Windows", msi,
         "/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"\"a b\"\"\""},
    };
    for (const auto& row : rows) {
        auto command =
            installer_command(row.installer, row.kind, release, row.msi_through_default_handler, row.system_root);
        EXPECT_EQ(command.file, row.file) << row.what;
        EXPECT_EQ(command.parameters, row.parameters) << row.what;
    }
}

// Some results have fixed texts, and several may share one. Results 2, 3, 5, 8 and 11 give the
// system message with its number. Any other value, negative ones included, gives the generic text
// with the code.
TEST(LaunchResults, EachFailureHasItsText) {
    const std::pair<int, const char*> rows[] = {
        {0, "the system is out of memory or resources"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {29, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {2, "The system cannot find the file specified. (os error 2)"},
        {3, "The system cannot find the path specified. (os error 3)"},
        {5, "Access is denied. (os error 5)"},
        {8, "Not enough memory resources are available to process this command. (os error 8)"},
        {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
        {1, "ShellExecuteW failed with code 1"},
        {7, "ShellExecuteW failed with code 7"},
        {-1, "ShellExecuteW failed with code -1"},
    };
    // The result is printed on failure so the row can be found.
    for (const auto& [result, text] : rows) EXPECT_EQ(launch_error_text(result), text) << result;
}

}  // namespace
