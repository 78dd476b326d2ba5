// The updater component against a real HTTPS server on 127.0.0.1: building
// the checker, the manifest request and its answers, the transport rules
// (verified certificates and host names, the proxy variables, the time
// limit, the end of a stalled transfer) and the download.
#include <chrono>
#include <cstdlib>

#include "updater_component.h"
#include "updater_support.h"

namespace {

using namespace tovel_desktop::updater;
using tovel_test::Bytes;
using tovel_test::TestServer;

// The component needs a backend: the simulator passes loopback requests to
// the platform's real client.
struct Peer {
    // Members are built in declaration order, so the server exists before the harness is made, and
    // it is destroyed after the harness.
    TestServer server;
    platform::sim::Harness h;
    // The default configuration is an empty Config; the stall tests pass one with a shorter stall
    // limit.
    explicit Peer(platform::sim::Config config = {}) : h(std::move(config)) {}
};

// Builds options with exactly one endpoint and the current version 0.3.6, so manifests naming
// 0.3.7 count as newer and 0.3.6 counts as up to date. The endpoint string must parse, because the
// parse result is taken with value(). With no limit given, the time limit stays empty.
CheckerOptions options_for(const std::string& endpoint, std::optional<platform::Duration> limit = std::nullopt) {
    CheckerOptions o;
    o.endpoints = {platform::url::parse_url(endpoint).value()};
    o.app_name = "Tovel";
    o.current_version = platform::parse_semver("0.3.6").value();
    o.time_limit = limit;
    return o;
}

// Only for endpoints expected to build: the build result is taken with value(), so a refused
// configuration does not yield a checker.
UpdateChecker checker_for(const std::string& endpoint, std::optional<platform::Duration> limit = std::nullopt) {
    return build_updater(options_for(endpoint, limit)).value();
}

// The version and URL are pasted in unescaped, so they must not hold quotes or backslashes. The
// manifest has a single windows-x86_64 entry and a fixed signature, which these checks never
// verify.
std::string manifest(const std::string& version, const std::string& url) {
    return R"({"version":")" + version + R"(","platforms":{"windows-x86_64":{"url":")" + url +
           R"(","signature":"c2ln"}}})";
}

// "none", "offered <version> <url>", or the error text.
std::string outcome(const platform::Result<std::optional<OfferedRelease>>& checked) {
    // The error text wins first; then an empty optional means no update; otherwise the offered
    // version and URL are joined with spaces.
    if (!checked) return checked.error().message;
    if (!checked.value()) return "none";
    return "offered " + checked.value()->version + " " + checked.value()->download_url;
}

// Escapes quotes and backslashes so the body can sit inside a JSON string. For example, the body
// {"a":1} becomes {"body":"{\"a\":1}"}. The extra text `more` is inserted before the closing
// brace, so it must begin with a comma.
std::string route_with_body(const std::string& body, const std::string& more = "") {
    std::string escaped;
    for (char c : body) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"body":")" + escaped + "\"" + more + "}";
}

// Each refusal is checked by its exact message, and so is the one working configuration.
TEST(BuildUpdater, RefusesWhatCannotWork) {
    {
        // This harness lives only in the inner block, so it is gone before the harness without an
        // executable path is built below.
        platform::sim::Harness h;
        auto http = build_updater(options_for("http://127.0.0.1:8065/downloads/desktop/latest.json"));
        ASSERT_FALSE(http);
        EXPECT_EQ(http.error().message, "The configured updater endpoint must use a secure protocol like `https`.");
        // Exactly "https": a scheme that merely starts so is refused too.
        auto other = build_updater(options_for("httpsx://127.0.0.1/x"));
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().message, "The configured updater endpoint must use a secure protocol like `https`.");
        auto none = options_for("https://127.0.0.1/x");
        none.endpoints.clear();
        auto empty = build_updater(std::move(none));
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message, "Updater does not have any endpoints set.");
        auto fine = build_updater(options_for("https://127.0.0.1/x"));
        ASSERT_TRUE(fine) << fine.error().message;
        // The folder comes from the simulator's default executable path; clearing that path below
        // makes the build fail instead.
        EXPECT_EQ(fine.value().executable_folder, "/opt/tovel");
    }
    platform::sim::Config config;
    // With no executable path, the build cannot tell where to extract a package and returns the
    // extract-path message.
    config.exe_path.reset();
    platform::sim::Harness h(config);
    auto unknown = build_updater(options_for("https://127.0.0.1/x"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Failed to determine updater package extract path.");
}

TEST(CheckForUpdate, EachAnswerOfTheEndpoint) {
    Peer p;
    const std::string newer = manifest("0.3.7", "https://h.example/t.exe");
    // The redirect row points at this route, so it is registered before the table is built.
    p.server.route("/moved.json", route_with_body(newer));
    struct Row {
        const char* what;
        std::string route;
        std::string expected;
    };
    const Row rows[] = {
        {"no content", R"({"status":204})", "none"},
        {"not found", R"({"status":404,"body":"missing"})", "Could not fetch a valid release JSON from the remote"},
        {"server error", R"({"status":500,"body":"oops"})", "Could not fetch a valid release JSON from the remote"},
        {"HTML", R"({"type":"text/html","body":"<html><body>Log in</body></html>"})", "error decoding response body"},
        {"empty body", R"({"body":""})", "error decoding response body"},
        {"newer", route_with_body(newer), "offered 0.3.7 https://h.example/t.exe"},
        {"newer without a length", route_with_body(newer, R"(,"length":false,"chunk":7)"),
         "offered 0.3.7 https://h.example/t.exe"},
        {"same", route_with_body(manifest("0.3.6", "https://h.example/t.exe")), "none"},
        {"not a manifest", route_with_body(R"({"version":"0.3.7"})"),
         "the `url` field was not set on the updater response"},
        {"redirect", R"({"status":302,"location":")" + p.server.url("/moved.json") + "\"}",
         "offered 0.3.7 https://h.example/t.exe"},
    };
    // One checker serves every row; only the server's answer on /latest.json changes between
    // checks.
    auto checker = checker_for(p.server.url("/latest.json"));
    for (const auto& row : rows) {
        // Replacing the route before each check makes every row see only its own answer.
        p.server.route("/latest.json", row.route);
        EXPECT_EQ(outcome(check_for_update(checker)), row.expected) << row.what;
    }
    // Every request asked for JSON and named the component.
    auto requests = p.server.requests();
    // Guards the loop below from passing on an empty list.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        // The server records each request as JSON text, so header checks are substring searches on
        // the recorded names and values.
        EXPECT_NE(r.find("\"accept\": \"application/json\""), std::string::npos) << r;
        EXPECT_NE(r.find("\"user_agent\": \"tovel-updater/1.0.0\""), std::string::npos) << r;
    }
}

TEST(CheckForUpdate, ARedirectMayNotLeaveHttps) {
    Peer p;
    // The target is plain http on the TLS server's own port and path.
    const std::string target = "http://127.0.0.1:" + std::to_string(p.server.port()) + "/latest.json";
    p.server.route("/latest.json", R"({"status":302,"location":")" + target + "\"}");
    auto checked = check_for_update(checker_for(p.server.url("/latest.json")));
    ASSERT_FALSE(checked);
    const std::string prefix = "error sending request for url (" + p.server.url("/latest.json") + "): ";
    // rfind with position 0 is a starts-with test: the message must begin with the prefix, and the
    // cause after it may vary.
    EXPECT_EQ(checked.error().message.rfind(prefix, 0), 0u) << checked.error().message;
    // A count of one means only the first request reached the route; the http target was not
    // fetched through it.
    EXPECT_EQ(p.server.count("/latest.json"), 1u);
}

TEST(CheckForUpdate, CertificatesAndHostNamesAreVerified) {
    Peer p;
    p.server.route("/latest.json", route_with_body(manifest("0.3.7", "https://h.example/t.exe")));
    // The same server under a name its certificate does not carry, a server
    // whose authority is not trusted, and a port where TLS is not spoken.
    const std::string urls[] = {
        "https://localhost:" + std::to_string(p.server.port()) + "/latest.json",
        p.server.untrusted_url("/latest.json"),
        p.server.proxy_url().replace(0, 4, "https") + "/latest.json",
    };
    for (const auto& url : urls) {
        auto checked = check_for_update(checker_for(url));
        ASSERT_FALSE(checked) << url;
        const std::string prefix = "error sending request for url (" + url + "): ";
        EXPECT_EQ(checked.error().message.rfind(prefix, 0), 0u) << checked.error().message;
        // A message longer than the prefix shows that a cause follows it.
        EXPECT_GT(checked.error().message.size(), prefix.size()) << url;
    }
    // None of the three failing addresses reached the route.
    EXPECT_EQ(p.server.count("/latest.json"), 0u);
    // The trusted one answers.
    EXPECT_EQ(outcome(check_for_update(checker_for(p.server.url("/latest.json")))),
              "offered 0.3.7 https://h.example/t.exe");
}

TEST(CheckForUpdate, TheProxyVariablesAreHonoured) {
    Peer p;
    p.server.route("/latest.json", route_with_body(manifest("0.3.7", "https://h.example/t.exe")));
    ::setenv("https_proxy", p.server.proxy_url().c_str(), 1);
    auto checked = check_for_update(checker_for(p.server.url("/latest.json")));
    ::unsetenv("https_proxy");
    EXPECT_EQ(outcome(checked), "offered 0.3.7 https://h.example/t.exe");
    auto requests = p.server.requests();
    // Two records: the proxy's CONNECT tunnel, then the GET sent through it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0],
              "{\"method\": \"CONNECT\", \"path\": \"127.0.0.1:" + std::to_string(p.server.port()) + "\"}");
}

TEST(CheckForUpdate, TheTimeLimitCoversTheWholeExchange) {
    Peer p;
    const std::string newer = manifest("0.3.7", "https://h.example/t.exe");
    // One server that never answers, one whose answer trickles in for longer.
    p.server.route("/silent.json", R"({"silent":true})");
    // The manifest is about 103 bytes, sent 20 at a time with quarter-second pauses. Bytes keep
    // arriving, yet the whole answer needs more than the one-second limit, so the limit must cover
    // the entire exchange, not each read.
    p.server.route("/slow.json", route_with_body(newer, R"(,"chunk":20,"pause":0.25)"));
    for (const char* path : {"/silent.json", "/slow.json"}) {
        auto started = std::chrono::steady_clock::now();
        auto checked = check_for_update(checker_for(p.server.url(path), platform::Duration::seconds(1)));
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(checked) << path;
        EXPECT_NE(checked.error().message.find("timed out"), std::string::npos) << checked.error().message;
        // 950 ms leaves slack for timer granularity against the one-second limit.
        EXPECT_GE(took, std::chrono::milliseconds(950)) << path;
    }
}

// Records each progress call: the chunk length and the announced total.
struct Received {
    std::vector<std::size_t> lengths;
    std::vector<std::optional<std::uint64_t>> totals;
};

// Only the version and the URL are set; the download reads just the URL here.
OfferedRelease release_at(const std::string& url) {
    OfferedRelease r;
    r.version = "0.3.7";
    r.download_url = url;
    return r;
}

TEST(DownloadUpdate, StatusTextsAndTransportFailures) {
    Peer p;
    p.server.route("/404.exe", R"({"status":404,"body":"gone"})");
    p.server.route("/599.exe", R"({"status":599,"body":"odd"})");
    // The header announces 1000000 bytes, but only ten arrive, so reading the body fails.
    p.server.route("/short.exe", R"({"body":"ten bytes!","length_header":"1000000"})");
    struct Row {
        std::string url;
        std::string expected_prefix;
    };
    const Row rows[] = {
        {p.server.url("/404.exe"), "`Download request failed with status: 404 Not Found`"},
        {p.server.url("/599.exe"), "`Download request failed with status: 599 <unknown status code>`"},
        // Plain http is allowed for the download; the proxy port answers GET
        // with 501.
        {p.server.proxy_url() + "/t.exe", "`Download request failed with status: 501 Not Implemented`"},
        {p.server.untrusted_url("/t.exe"),
         "error sending request for url (" + p.server.untrusted_url("/t.exe") + "): "},
        {p.server.url("/short.exe"), "error reading response body from url (" + p.server.url("/short.exe") + "): "},
    };
    for (const auto& row : rows) {
        // A null progress callback is accepted.
        auto bytes = download_update(release_at(row.url), nullptr);
        ASSERT_FALSE(bytes) << row.url;
        EXPECT_EQ(bytes.error().message.rfind(row.expected_prefix, 0), 0u) << bytes.error().message;
    }
    for (const auto& r : p.server.requests()) {
        // Only GET records are checked; other records, such as a proxy CONNECT, carry no accept
        // header.
        if (r.find("\"GET\"") != std::string::npos) {
            EXPECT_NE(r.find("\"accept\": \"application/octet-stream\""), std::string::npos) << r;
        }
    }
}

TEST(DownloadUpdate, EveryChunkIsReportedWithTheAnnouncedLength) {
    Peer p;
    // A small file, and one far larger than the blocks an unannounced body
    // is collected in.
    const Bytes small = tovel_test::fake_installer(300'000);
    const Bytes large = tovel_test::fake_installer(20'000'017, 3);
    p.server.put_file("small.exe", small);
    p.server.put_file("large.exe", large);
    p.server.route("/small-chunked.exe", R"({"file":"small.exe","length":false,"chunk":50000})");
    // The chunk sizes are odd, so chunk edges do not line up with round block sizes.
    p.server.route("/large-chunked.exe", R"({"file":"large.exe","length":false,"chunk":1000003})");
    struct Row {
        std::string path;
        const Bytes* file;
        std::optional<std::uint64_t> total;
    };
    // The expected total is the file size when the length is announced, and empty when the body is
    // chunked.
    const Row rows[] = {
        {"/small.exe", &small, 300'000},
        {"/small-chunked.exe", &small, std::nullopt},
        {"/large.exe", &large, 20'000'017},
        {"/large-chunked.exe", &large, std::nullopt},
    };
    for (const Row& row : rows) {
        Received got;
        auto bytes =
            download_update(release_at(p.server.url(row.path)), [&got](std::size_t n, std::optional<std::uint64_t> t) {
                got.lengths.push_back(n);
                got.totals.push_back(t);
            });
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_TRUE(bytes.value() == *row.file) << row.path;
        std::size_t sum = 0;
        for (auto n : got.lengths) sum += n;
        EXPECT_EQ(sum, row.file->size()) << row.path;
        // More than one call shows that progress is reported per chunk, not once at the end.
        EXPECT_GT(got.lengths.size(), 1u) << row.path;
        // Every call repeats the same total, whether announced or empty.
        for (const auto& t : got.totals) EXPECT_EQ(t, row.total) << row.path;
    }
}

TEST(DownloadUpdate, TheChecksTimeLimitDoesNotReachTheDownload) {
    Peer p;
    const Bytes file = tovel_test::fake_installer(40'000);
    p.server.put_file("t.exe", file);
    // The limit leaves a loaded machine time for the check itself; the
    // download takes longer than the limit.
    p.server.route("/slow.exe", R"({"file":"t.exe","chunk":5000,"pause":0.5})");
    p.server.route("/latest.json", route_with_body(manifest("0.3.7", p.server.url("/slow.exe"))));
    // The three-second limit applies to this checker's manifest request.
    auto checked = check_for_update(checker_for(p.server.url("/latest.json"), platform::Duration::seconds(3)));
    ASSERT_TRUE(checked) << checked.error().message;
    ASSERT_TRUE(checked.value());
    auto started = std::chrono::steady_clock::now();
    auto bytes = download_update(*checked.value(), nullptr);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes.value(), file);
    // The download ran past three seconds and still succeeded, so the check's limit was not
    // applied to it.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// The simulator shortens the stall limit of every request to this.
platform::sim::Config stalling_after(platform::Duration limit) {
    // Only the stall limit changes; every other setting keeps its default.
    platform::sim::Config config;
    config.http_stall_limit = limit;
    return config;
}

TEST(StalledTransfer, EndsWithTheClientsTextWhereverItStops) {
    Peer p(stalling_after(platform::Duration::seconds(1)));
    const Bytes file = tovel_test::fake_installer(50'000);
    p.server.put_file("t.exe", file);
    p.server.route("/silent.json", R"({"silent":true})");
    p.server.route("/few.exe", R"({"file":"t.exe","stall_after":3})");
    p.server.route("/few-chunked.exe", R"({"file":"t.exe","stall_after":3,"length":false})");
    // "1 second" is the singular form the stall text gives for a one-second limit.
    const std::string stalled = "Operation timed out: no data received for 1 second";
    const auto sending = [&](const std::string& url) {
        return "error sending request for url (" + url + "): " + stalled;
    };
    const auto reading = [&](const std::string& url) {
        return "error reading response body from url (" + url + "): " + stalled;
    };
    struct Row {
        const char* what;
        std::string url;
        bool manifest;  // the manifest request, without a time limit; else the download
        std::string expected;
        std::size_t received;  // bytes of the body handed over before the end
    };
    const Row rows[] = {
        // Connected and asked, never answered.
        {"manifest never answered", p.server.url("/silent.json"), true, sending(p.server.url("/silent.json")), 0},
        // Connected, but not even the TLS handshake comes back.
        {"manifest without a handshake", p.server.mute_url("/latest.json"), true,
         sending(p.server.mute_url("/latest.json")), 0},
        {"download without a handshake", p.server.mute_url("/t.exe"), false, sending(p.server.mute_url("/t.exe")), 0},
        // The head and a few bytes, then nothing.
        {"download stops", p.server.url("/few.exe"), false, reading(p.server.url("/few.exe")), 3},
        {"chunked download stops", p.server.url("/few-chunked.exe"), false, reading(p.server.url("/few-chunked.exe")),
         3},
    };
    for (const auto& row : rows) {
        // The progress callback adds up the body bytes it is handed, so a stall after three bytes
        // shows here as 3.
        std::size_t received = 0;
        auto started = std::chrono::steady_clock::now();
        std::string error;
        if (row.manifest) {
            // Manifest rows fail through outcome(), which returns the error text.
            error = outcome(check_for_update(checker_for(row.url)));
        } else {
            auto bytes = download_update(release_at(row.url),
                                         [&received](std::size_t n, std::optional<std::uint64_t>) { received += n; });
            // A success yields "downloaded", which matches no expected text, so it fails the
            // comparison.
            error = bytes ? "downloaded" : bytes.error().message;
        }
        EXPECT_EQ(error, row.expected) << row.what;
        EXPECT_EQ(received, row.received) << row.what;
        // Not before a whole stall limit without a byte.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << row.what;
    }
}

TEST(StalledTransfer, ATransferThatKeepsMovingHasNoLimit) {
    // A byte every two seconds: below one byte a second on average, but it
    // moves, so it goes on past the stall limit.
    Peer p(stalling_after(platform::Duration::seconds(3)));
    const Bytes file = tovel_test::fake_installer(4);
    p.server.put_file("t.exe", file);
    // Four one-byte chunks, each two seconds apart; every gap is shorter than the three-second
    // stall limit.
    p.server.route("/trickle.exe", R"({"file":"t.exe","chunk":1,"pause":2.0})");
    auto started = std::chrono::steady_clock::now();
    auto bytes = download_update(release_at(p.server.url("/trickle.exe")), nullptr);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes.value(), file);
    // The last byte came after three pauses, twice the stall limit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

TEST(StalledTransfer, TheLimitIsAMinuteOutsideTheTests) {
    // Outside the simulator's override, a request's default stall limit is sixty seconds.
    EXPECT_EQ(platform::HttpRequest{}.stall_limit, platform::Duration::seconds(60));
    EXPECT_EQ(platform::http_stall_text(platform::Duration::seconds(60)),
              "Operation timed out: no data received for 60 seconds");
    // A limit that is not a whole number of seconds is written in milliseconds.
    EXPECT_EQ(platform::http_stall_text(platform::Duration::millis(1500)),
              "Operation timed out: no data received for 1500 milliseconds");
}

}  // namespace
