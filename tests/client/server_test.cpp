// Server addresses and the remembered server: the address rules, the build's
// default and retired addresses, and server.json on a real temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_context.h"
#include "platform/fs.h"
#include "server.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;
using platform::url::Url;
using tovel_desktop::server::normalize_server_address;

// The address's text form, or the refusal sentence.
std::string outcome(const tovel_desktop::server::AddressResult& r) {
    if (const auto* url = std::get_if<Url>(&r)) return url->href();
    return std::get<std::string>(r);
}

std::string text_form(const std::optional<Url>& url) { return url ? url->href() : "(none)"; }

std::vector<std::string> text_forms(const std::vector<Url>& urls) {
    std::vector<std::string> out;
    for (const auto& u : urls) out.push_back(u.href());
    return out;
}

// --- Address rules ----------------------------------------------------------

constexpr const char* kEnter = "Enter your server's address.";
constexpr const char* kNotAddress = "That doesn't look like a web address.";
constexpr const char* kHttpLocal = "Use an https:// address (plain http only works for localhost).";
constexpr const char* kHttps = "Use an https:// address.";
constexpr const char* kCredentials = "Leave the username and password out of the address.";

// Every White_Space character outside ASCII, as UTF-8.
const std::string kUnicodeBlanks =
    "\u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F"
    "\u3000";

TEST(ServerAddressRules, EntriesAndTheirResults) {
    struct Row {
        std::string entry;
        std::string result;
    };
    const std::vector<Row> rows = {
        {"", kEnter},
        {" \t\n\v\f\r  \r\n", kEnter},
        {kUnicodeBlanks + " \t", kEnter},
        {"   example.org \t ", "https://example.org/"},
        {kUnicodeBlanks + "example.org" + kUnicodeBlanks, "https://example.org/"},
        // Not White_Space: left in place, and nothing of a host remains.
        {"\u200B", kNotAddress},
        {"\uFEFF", kNotAddress},
        // Bytes that are not UTF-8 are not trimmed, not even the second byte
        // of U+00A0 or a lone first byte of it.
        {"\xA0" "example.org", kNotAddress},
        {"example.org\xC2", kNotAddress},
        {"HTTPS://Example.ORG:443/path?q=1#top", "https://example.org/"},
        {"example.org:8443/some/path", "https://example.org:8443/"},
        {"https://example.org:443", "https://example.org/"},
        {"https://192.168.0.1:8443/x", "https://192.168.0.1:8443/"},
        {"https://[::1]", "https://[::1]/"},
        {"http://example.org", kHttpLocal},
        {"http://localhost:3000", "http://localhost:3000/"},
        {"localhost:3000", "https://localhost:3000/"},
        {"HTTP://LOCALHOST", "http://localhost/"},
        {"http://127.1:8080", "http://127.0.0.1:8080/"},
        {"http://[0:0:0:0:0:0:0:1]:3000", "http://[::1]:3000/"},
        {"http://127.0.0.2", kHttpLocal},
        {"http://localhost.", kHttpLocal},
        {"http://localhost.example", kHttpLocal},
        {"http://localhost:80", "http://localhost/"},
        {"https://localhost:80", "https://localhost:80/"},
        {"ftp://example.org", kHttps},
        {"wss://example.org", kHttps},
        {"https://user@example.org", kCredentials},
        {"https://:secret@example.org", kCredentials},
        {"https://user:secret@example.org", kCredentials},
        {"http://user@localhost", kCredentials},
        {"https://@example.org/x", "https://example.org/"},
        {"https://exa mple.org", kNotAddress},
        {"https://example.org:99999", kNotAddress},
        {"example.org/go?to=https://other.example", kNotAddress},
        {"https://bücher.example", "https://xn--bcher-kva.example/"},
    };
    for (const auto& row : rows) {
        const auto result = normalize_server_address(row.entry);
        EXPECT_EQ(outcome(result), row.result) << "entry [" << row.entry << "]";
        if (const auto* url = std::get_if<Url>(&result)) {
            // Nothing beyond the origin survives.
            EXPECT_EQ(url->pathname(), "/") << row.entry;
            EXPECT_FALSE(url->query || url->fragment || url->has_credentials()) << row.entry;
        }
    }
}

TEST(ServerAddressRules, DefaultServerFromItsText) {
    struct Row {
        std::string text;
        std::string result;
    };
    for (const Row& row : std::vector<Row>{
             {"https://tovel.example", "https://tovel.example/"},
             {"  Tovel.Example:443  ", "https://tovel.example/"},
             {"", "(none)"},
             {"http://tovel.example", "(none)"},
         }) {
        EXPECT_EQ(text_form(tovel_desktop::server::default_server(row.text)), row.result) << "[" << row.text << "]";
    }
    // The build's own setting must pass the rules, or the client would start
    // without a server.
    EXPECT_TRUE(tovel_desktop::server::default_server().has_value());
}

TEST(ServerAddressRules, LegacyServersFromTheirText) {
    struct Row {
        std::string text;
        std::vector<std::string> result;
    };
    const std::vector<Row> rows = {
        {"", {}},
        {",,,", {}},
        {"http://old.example,ftp://old.example, ,https://me@old.example,   ", {}},
        {"  https://old.example  ", {"https://old.example/"}},
        {"https://b.example/x,,a.example,", {"https://b.example/", "https://a.example/"}},
        {"http://old.example,https://older.example", {"https://older.example/"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(text_forms(tovel_desktop::server::legacy_servers(row.text)), row.result) << "[" << row.text << "]";
}

TEST(ServerAddressRules, SameOrigin) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Row> rows = {
        {"https://example.org:443/a", "https://example.org/b?c#d", true},
        {"https://EXAMPLE.org/", "https://example.ORG/", true},
        {"https://example.org/", "https://example.org:8443/", false},
        {"http://localhost/", "https://localhost/", false},
        {"http://localhost/", "http://127.0.0.1/", false},
        {"https://example.org/", "https://www.example.org/", false},
        {"data:text/plain,x", "data:text/plain,x", false},
    };
    for (const auto& row : rows) {
        auto a = platform::url::parse_url(row.a);
        auto b = platform::url::parse_url(row.b);
        ASSERT_TRUE(a && b) << row.a << " " << row.b;
        EXPECT_EQ(tovel_desktop::server::same_origin(*a, *b), row.same) << row.a << " " << row.b;
    }
    // Written with an explicit default port or another case, an address is
    // the same address after the rules.
    const auto plain = normalize_server_address("https://example.org");
    for (const char* other : {"https://example.org:443", "HTTPS://EXAMPLE.ORG", "Example.Org:443/x"}) {
        const auto same = normalize_server_address(other);
        ASSERT_TRUE(std::holds_alternative<Url>(same)) << other;
        EXPECT_EQ(std::get<Url>(same), std::get<Url>(plain)) << other;
        EXPECT_TRUE(tovel_desktop::server::same_origin(std::get<Url>(same), std::get<Url>(plain))) << other;
    }
}

// --- The remembered server ----------------------------------------------------

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tovel-server-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file's identity: a rewrite through a new file changes it, even when
// the content stays the same.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Url> address(const char* text) {
    auto r = normalize_server_address(text);
    if (auto* url = std::get_if<Url>(&r)) return *url;
    return std::nullopt;
}

// The settings the load tests run with, whatever the build's are.
constexpr const char* kDefault = "https://tovel.example";
constexpr const char* kRetired = "https://old.tovel.example";

// A bare application with the client's identifier on the simulator, its
// roaming folder where the test wants it (or none).
class RememberedServer : public ::testing::Test {
protected:
    void start(std::optional<fs::path> roaming) {
        platform::sim::Config config;
        config.roaming_data_dir = std::move(roaming);
        harness_ = std::make_unique<platform::sim::Harness>(config);
        harness_->start([] {
            platform::Builder builder;
            platform::AppContext context;
            context.config.identifier = std::string(tovel_desktop::kIdentifier);
            auto app = platform::build_app(std::move(builder), std::move(context));
            if (!app) throw std::runtime_error(app.error().debug);
            platform::run_event_loop(app.value());
        });
        app_ = platform::running_app();
        ASSERT_TRUE(app_.has_value());
    }
    void TearDown() override {
        app_.reset();
        harness_.reset();
    }

    const platform::App& app() const { return *app_; }
    fs::path folder() const { return tmp_.path() / "org.tovel.desktop"; }
    fs::path file() const { return folder() / "server.json"; }
    std::string load() const {
        return text_form(tovel_desktop::server::load_saved_server(app(), kDefault, kRetired));
    }

    TempDir tmp_;

private:
    std::unique_ptr<platform::sim::Harness> harness_;
    std::optional<platform::App> app_;
};

TEST_F(RememberedServer, TheFileLiesInTheRoamingFolderUnderTheIdentifier) {
    start(tmp_.path());
    EXPECT_EQ(tovel_desktop::server::server_file_path(app()), file());
}

TEST_F(RememberedServer, WithoutAFileTheDefaultComesBackAndNothingIsCreated) {
    start(tmp_.path());
    EXPECT_EQ(load(), "https://tovel.example/");
    EXPECT_EQ(text_form(tovel_desktop::server::load_saved_server(app())),
              text_form(tovel_desktop::server::default_server()));
    EXPECT_TRUE(names_in(tmp_.path()).empty());
}

TEST_F(RememberedServer, FileContentsAndWhatTheyYield) {
    start(tmp_.path());
    const std::string deep = std::string(1500, '[') + std::string(1500, ']');
    struct Row {
        std::string name;
        std::string content;
        std::string result;
    };
    const std::string def = "https://tovel.example/";
    const std::string chat = "https://chat.example.org/";
    const std::vector<Row> rows = {
        {"as the client writes it", R"({"url":"https://chat.example.org/"})", chat},
        {"other members", R"({"theme":{"a":[1,-2.5e3,true,null,"x"]},"url":"https://chat.example.org/","n":0})", chat},
        {"other member nested deeply", R"({"url":"https://chat.example.org","deep":)" + deep + "}", chat},
        {"other member numbers out of range",
         R"({"url":"https://chat.example.org","big":123456789012345678901234567890,"f":-1e400})", chat},
        {"one-element array", R"(["https://chat.example.org"])", chat},
        {"blanks, tabs and line breaks around", " \t\r\n{ \"url\" : \"https://chat.example.org\" }\r\n\t ", chat},
        {"escapes in the value", R"({"url":"https:\/\/chat.example.org\u002F"})", chat},
        {"escapes in the key", R"({"u\u0072l":"https://chat.example.org"})", chat},
        {"scheme missing, path, case, default port", R"({"url":"Example.ORG:443/app"})", "https://example.org/"},
        {"query and fragment", R"({"url":"HTTPS://CHAT.example.org:443/x?y#z"})", chat},
        {"http to a host that is not local", R"({"url":"http://chat.example.org"})", def},
        {"user name", R"({"url":"https://me@chat.example.org"})", def},
        {"empty address", R"({"url":""})", def},
        {"byte-order mark", "\xEF\xBB\xBF{\"url\":\"https://chat.example.org\"}", def},
        {"invalid UTF-8 in the value", "{\"url\":\"https://chat.example.org/\xFF\"}", def},
        {"invalid UTF-8 in another member", "{\"url\":\"https://chat.example.org\",\"x\":\"\xC3\"}", def},
        {"encoded surrogate", "{\"url\":\"https://chat.example.org/\xED\xA0\x80\"}", def},
        {"text after the value", R"({"url":"https://chat.example.org"} x)", def},
        {"a second value", R"({"url":"https://chat.example.org"}{})", def},
        {"NUL after the value", std::string("{\"url\":\"https://chat.example.org\"}") + '\0', def},
        {"form feed after the value", "{\"url\":\"https://chat.example.org\"}\f", def},
        {"no-break space before the value", "\xC2\xA0{\"url\":\"https://chat.example.org\"}", def},
        {"other member not valid JSON", R"({"url":"https://chat.example.org","n":[1,]})", def},
        {"other member with a bad number", R"({"url":"https://chat.example.org","n":01})", def},
        {"url repeated with the same value", R"({"url":"https://chat.example.org","url":"https://chat.example.org"})",
         def},
        {"url null", R"({"url":null})", def},
        {"url a number", R"({"url":42})", def},
        {"url an object", R"({"url":{"url":"https://chat.example.org"}})", def},
        {"url missing", R"({"address":"https://chat.example.org"})", def},
        {"empty array", "[]", def},
        {"two-element array", R"(["https://chat.example.org","https://chat.example.org"])", def},
        {"array of a number", "[1]", def},
        {"bare string", R"("https://chat.example.org")", def},
        {"number", "42", def},
        {"true", "true", def},
        {"false", "false", def},
        {"null", "null", def},
        {"empty file", "", def},
        {"blank file", " \r\n\t ", def},
    };
    for (const auto& row : rows) {
        write_bytes(file(), row.content);
        const auto before = inode_of(file());
        EXPECT_EQ(load(), row.result) << row.name;
        // Loading never rewrites a file that names no retired address.
        EXPECT_EQ(read_bytes(file()), row.content) << row.name;
        EXPECT_EQ(inode_of(file()), before) << row.name;
    }
}

TEST_F(RememberedServer, RetiredAddressesMoveToTheDefault) {
    start(tmp_.path());
    struct Row {
        std::string name;
        std::string default_address;
        std::string retired;
        std::string saved;
        std::string result;
        bool rewritten;
    };
    const std::vector<Row> rows = {
        {"retired address", kDefault, kRetired, "https://old.tovel.example/", "https://tovel.example/", true},
        {"other path and case", kDefault, kRetired, "HTTPS://OLD.Tovel.example:443/channels/me",
         "https://tovel.example/", true},
        {"second of several entries", kDefault, "https://a.example, ,https://old.tovel.example",
         "old.tovel.example", "https://tovel.example/", true},
        {"another port of the retired host", kDefault, kRetired, "https://old.tovel.example:8443",
         "https://old.tovel.example:8443/", false},
        {"default equal to the retired address", kRetired, kRetired, "https://old.tovel.example/",
         "https://old.tovel.example/", false},
        {"default the retired origin in other letters", "HTTPS://Old.Tovel.Example:443", kRetired,
         "https://old.tovel.example/", "https://old.tovel.example/", false},
        {"default refused by the rules", "http://tovel.example", kRetired, "https://old.tovel.example/",
         "https://old.tovel.example/", false},
        {"retired entry refused by the rules", kDefault, "http://old.tovel.example", "https://old.tovel.example/",
         "https://old.tovel.example/", false},
    };
    for (const auto& row : rows) {
        const std::string content = "{\"url\":\"" + row.saved + "\"}";
        write_bytes(file(), content);
        const auto before = inode_of(file());
        EXPECT_EQ(text_form(tovel_desktop::server::load_saved_server(app(), row.default_address, row.retired)),
                  row.result)
            << row.name;
        const std::string expected = row.rewritten ? "{\"url\":\"" + row.result + "\"}" : content;
        EXPECT_EQ(read_bytes(file()), expected) << row.name;
        EXPECT_EQ(inode_of(file()) != before, row.rewritten) << row.name;
        EXPECT_EQ(names_in(folder()), std::vector<std::string>{"server.json"}) << row.name;
    }
}

TEST_F(RememberedServer, StoringCreatesTheFolderChainAndWritesTheCompactObject) {
    const fs::path roaming = tmp_.path() / "missing" / "roaming";
    start(roaming);
    ASSERT_TRUE(tovel_desktop::server::store_server(app(), address("https://example.org/")).ok());
    const auto written = read_bytes(roaming / "org.tovel.desktop" / "server.json");
    EXPECT_EQ(written, R"({"url":"https://example.org/"})");
    EXPECT_EQ(written.value_or("").size(), 30u);
    EXPECT_EQ(text_form(tovel_desktop::server::load_saved_server(app(), kDefault, kRetired)),
              "https://example.org/");
}

TEST_F(RememberedServer, StoringReplacesTheFileWholeAndLeavesNoTemporaryFiles) {
    start(tmp_.path());
    write_bytes(file(), std::string(200, ' ') + R"({"url":"https://much-longer-name.example.org/"})");
    for (const char* text : {"http://[0:0:0:0:0:0:0:1]:3000", "https://bücher.example", "https://a.example"}) {
        const auto url = address(text);
        ASSERT_TRUE(url) << text;
        ASSERT_TRUE(tovel_desktop::server::store_server(app(), url).ok()) << text;
        EXPECT_EQ(read_bytes(file()), "{\"url\":\"" + url->href() + "\"}") << text;
        EXPECT_EQ(load(), url->href()) << text;
        EXPECT_EQ(names_in(folder()), std::vector<std::string>{"server.json"}) << text;
    }
    // The file is the user's own.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RememberedServer, StoringFailsWithTheSystemsMessage) {
    start(tmp_.path() / "roaming");
    struct Row {
        std::string name;
        std::function<void()> block;  // puts something in the way
        std::string error;
    };
    const fs::path roaming = tmp_.path() / "roaming";
    const std::vector<Row> rows = {
        {"the roaming folder is a file", [&] { write_bytes(roaming, "x"); }, "Not a directory (os error 20)"},
        {"the application folder is a file", [&] { write_bytes(roaming / "org.tovel.desktop", "x"); },
         "File exists (os error 17)"},
        {"server.json is a folder", [&] { fs::create_directories(roaming / "org.tovel.desktop" / "server.json"); },
         "Is a directory (os error 21)"},
    };
    for (const auto& row : rows) {
        fs::remove_all(roaming);
        row.block();
        const auto stored = tovel_desktop::server::store_server(app(), address("https://example.org"));
        ASSERT_FALSE(stored.ok()) << row.name;
        EXPECT_EQ(stored.error().display(), row.error) << row.name;
        // A failed attempt leaves nothing of its own behind.
        if (fs::is_directory(roaming / "org.tovel.desktop")) {
            EXPECT_EQ(names_in(roaming / "org.tovel.desktop"), std::vector<std::string>{"server.json"}) << row.name;
        }
    }
}

TEST_F(RememberedServer, StoringNothingDeletesTheFile) {
    start(tmp_.path());
    // No folder, then a folder without the file: both are success.
    EXPECT_TRUE(tovel_desktop::server::store_server(app(), std::nullopt).ok());
    fs::create_directories(folder());
    EXPECT_TRUE(tovel_desktop::server::store_server(app(), std::nullopt).ok());

    write_bytes(file(), R"({"url":"https://chat.example.org/"})");
    EXPECT_TRUE(tovel_desktop::server::store_server(app(), std::nullopt).ok());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(load(), "https://tovel.example/");

    fs::create_directories(file());
    const auto removed = tovel_desktop::server::store_server(app(), std::nullopt);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().display(), "Is a directory (os error 21)");
}

TEST_F(RememberedServer, WithoutARoamingFolder) {
    start(std::nullopt);
    EXPECT_EQ(tovel_desktop::server::server_file_path(app()), std::nullopt);
    EXPECT_EQ(load(), "https://tovel.example/");
    for (const auto& url : {address("https://example.org"), std::optional<Url>()}) {
        const auto stored = tovel_desktop::server::store_server(app(), url);
        ASSERT_FALSE(stored.ok()) << text_form(url);
        EXPECT_EQ(stored.error().display(), "No configuration folder is available.") << text_form(url);
    }
}

// --- The file operations beneath --------------------------------------------------

TEST(FileOperations, PlainWritesReadsAndLookups) {
    TempDir tmp;
    const fs::path file = tmp.path() / "picture.png";
    ASSERT_TRUE(platform::write_file(file, std::string("long content\0with a NUL", 23)).ok());
    ASSERT_TRUE(platform::write_file(file, "short").ok());
    auto read = platform::read_file(file);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), "short");

    struct Row {
        fs::path path;
        bool exists;
    };
    for (const Row& row : {Row{file, true}, Row{tmp.path(), false}, Row{tmp.path() / "missing", false},
                           Row{file / "below-a-file", false}}) {
        auto exists = platform::file_exists(row.path);
        ASSERT_TRUE(exists.ok()) << row.path;
        EXPECT_EQ(exists.value(), row.exists) << row.path;
    }

    const auto missing = platform::read_file(tmp.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
    const auto below = platform::write_file(file / "below-a-file", "x");
    ASSERT_FALSE(below.ok());
    EXPECT_EQ(below.error().display(), "Not a directory (os error 20)");
}

}  // namespace
