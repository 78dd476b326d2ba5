// The start-up update behind the launch window: its phases and counts, its
// one line on standard error, the install of a release found at start, the
// 8-second manifest limit, the end of a stalled download and the wait for
// the main page.
#include <chrono>
#include <thread>

#include "flow_fixture.h"

namespace {

using platform::Duration;
using tovel_desktop::updater::StartupStatus;
using tovel_test::Bytes;
using tovel_test::Flow;
using tovel_test::kEndpoint;

std::string describe(const StartupStatus& s) {
    return s.phase + " version=" + s.version.value_or("-") + " downloaded=" + std::to_string(s.downloaded) +
           " total=" + (s.total ? std::to_string(*s.total) : std::string("-"));
}

bool window_exists(Flow& f, const char* label) { return f.sim().window(label).has_value(); }

TEST(StartupUpdate, EachPathEndsInItsPhaseWithAtMostOneLine) {
    const Bytes file = tovel_test::fake_installer(120'000);
    const std::string size = std::to_string(file.size());
    struct Row {
        const char* what;
        std::function<void(Flow&)> serve;
        int launch_result;
        std::string status;  // after the task, as `startup_status` holds it
        std::string line;    // on standard error, "" for none
        bool ends;           // the process ended (installer started)
        // What the desktop answers, before the exit hook, when asked whether
        // anything will start the installer; none: something will.
        std::optional<int> refusal = std::nullopt;
    };
    const Row rows[] = {
        {"no content", [](Flow& f) { f.answer(R"({"status":204})"); }, 42, "starting version=- downloaded=0 total=-",
         "", false},
        {"the running version",
         [](Flow& f) {
             f.answer(R"({"body":"{\"version\":\"0.3.6\",\"url\":\"https://h.example/a\",\"signature\":\"s\"}"})");
         },
         42, "starting version=- downloaded=0 total=-", "", false},
        {"manifest missing", [](Flow& f) { f.answer(R"({"status":404})"); }, 42,
         "starting version=- downloaded=0 total=-", "Could not fetch a valid release JSON from the remote", false},
        {"download missing",
         [&](Flow& f) { f.publish("0.3.7", file, {}, std::nullopt, R"({"status":404,"body":"gone"})"); }, 42,
         "starting version=0.3.7 downloaded=0 total=-", "`Download request failed with status: 404 Not Found`", false},
        {"signature of other bytes",
         [&](Flow& f) { f.publish("0.3.7", file, {}, tovel_test::fake_installer(120'000, 3)); }, 42,
         "starting version=0.3.7 downloaded=" + size + " total=" + size, "The signature verification failed", false},
        {"installer that cannot start", [&](Flow& f) { f.publish("0.3.7", file); }, 31,
         "starting version=0.3.7 downloaded=" + size + " total=" + size,
         "no application is associated with the installer", false},
        // Known before the exit hook: the client stays as it was.
        {"installer that nothing here starts", [&](Flow& f) { f.publish("0.3.7", file); }, 42,
         "starting version=0.3.7 downloaded=" + size + " total=" + size,
         "no application is associated with the installer", false, 31},
        {"installer that starts", [&](Flow& f) { f.publish("0.3.7", file); }, 42,
         "installing version=0.3.7 downloaded=" + size + " total=" + size, "", true},
    };
    for (const auto& row : rows) {
        platform::sim::Config config;
        config.installer_launch_result = row.launch_result;
        config.installer_launch_refusal = row.refusal;
        Flow f(config);
        f.remember_server();
        row.serve(f);
        f.start();
        EXPECT_EQ(describe(f.startup_status()), row.status) << row.what;
        EXPECT_EQ(f.sim().stderr_text(), row.line.empty() ? "" : "startup update failed: " + row.line + "\n")
            << row.what;
        EXPECT_EQ(f.h.exit_code(), row.ends ? std::optional<int>(0) : std::nullopt) << row.what;
        // A release found at start is installed or dropped, never staged or announced.
        EXPECT_FALSE(f.staged()) << row.what;
        EXPECT_TRUE(f.toasts().empty()) << row.what;
        if (row.ends) {
            EXPECT_EQ(f.sim().lines("launch_installer").size(), 1u) << row.what;
            continue;
        }
        // Then the main window comes, the launch window goes.
        EXPECT_FALSE(f.main_visible()) << row.what;
        f.finish_main_page();
        f.h.advance(Duration::millis(100));
        EXPECT_TRUE(f.main_visible()) << row.what;
        EXPECT_FALSE(window_exists(f, "updater")) << row.what;
        EXPECT_EQ(f.startup_status().phase, "starting") << row.what;
        EXPECT_EQ(f.restart_entry(), "No update waiting (disabled)") << row.what;
        // After a failed launch the clean-up has taken the tray icon for good;
        // an installer refused before the launch leaves it.
        const bool launch_tried = !f.sim().lines("launch_installer").empty();
        EXPECT_EQ(launch_tried, row.launch_result <= 32) << row.what;
        EXPECT_EQ(f.sim().tray("tray").has_value(), !launch_tried) << row.what;
        EXPECT_EQ(f.sim().lines("remove_tray_icons").empty(), !launch_tried) << row.what;
        // Nothing of a failed try stays in the temporary folder.
        EXPECT_TRUE(f.update_folders().empty()) << row.what;
    }
}

// Polls the status while the task runs, until the process ended or the task
// is over.
std::vector<StartupStatus> watch(Flow& f) {
    std::vector<StartupStatus> seen;
    f.sim().start_thread(tovel_desktop::run_app);
    for (int i = 0; i < 1000; ++i) {
        if (f.h.exit_code()) break;
        if (f.sim().loop_started() && platform::running_app()) {
            auto s = f.startup_status();
            // The empty phase is the record before the task began.
            if (!s.phase.empty() && (seen.empty() || !(seen.back() == s))) seen.push_back(s);
            if (s.phase == "starting") break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.h.settle();
    return seen;
}

TEST(StartupUpdate, TheDownloadIsCountedChunkByChunk) {
    const Bytes file = tovel_test::fake_installer(200'000);
    struct Row {
        const char* what;
        const char* download_route;
        std::optional<std::uint64_t> total;
    };
    const Row rows[] = {
        {"announced length", R"({"file":"Tovel-0.3.7.exe","chunk":20000,"pause":0.1})", 200'000},
        {"no announced length", R"({"file":"Tovel-0.3.7.exe","chunk":20000,"pause":0.1,"length":false})", std::nullopt},
    };
    for (const auto& row : rows) {
        Flow f;
        f.remember_server();
        // A signature of other bytes ends the task after the download, so the
        // client lives on. The manifest takes a moment, so that the check is
        // seen before the download however busy the machine is.
        f.publish("0.3.7", file, {}, tovel_test::fake_installer(200'000, 5), row.download_route, 0.3);
        auto seen = watch(f);
        ASSERT_GE(seen.size(), 4u) << row.what;
        EXPECT_EQ(seen.front().phase, "checking") << row.what;
        EXPECT_EQ(seen.back().phase, "starting") << row.what;
        std::uint64_t last = 0;
        int partial = 0;
        for (const auto& s : seen) {
            if (s.phase != "downloading") continue;
            EXPECT_EQ(s.version, "0.3.7") << row.what;
            EXPECT_GE(s.downloaded, last) << row.what;
            last = s.downloaded;
            if (s.downloaded > 0) {
                EXPECT_EQ(s.total, row.total) << row.what;
            }
            if (s.downloaded > 0 && s.downloaded < file.size()) ++partial;
        }
        EXPECT_GE(partial, 2) << row.what;
        // The counts stay once the task is over.
        EXPECT_EQ(f.startup_status().downloaded, file.size()) << row.what;
        EXPECT_EQ(f.startup_status().total, row.total) << row.what;
    }
}

TEST(StartupUpdate, TheManifestRequestGivesUpAfterEightSeconds) {
    Flow f;
    f.remember_server();
    f.answer(R"({"silent":true})");
    auto started = std::chrono::steady_clock::now();
    f.start();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7900));
    const std::string prefix =
        "startup update failed: error sending request for url (" + f.server.url(kEndpoint) + "): ";
    const std::string err = f.sim().stderr_text();
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_NE(err.find("timed out"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(f.sim().lines("http_get"), std::vector<std::string>{"http_get " + f.server.url(kEndpoint) +
                                                                  " accept=application/json limit=8000ms"});
    EXPECT_EQ(f.startup_status().phase, "starting");
    // A page that never finishes loading holds the main window back for 80
    // sleeps of 100 ms.
    f.h.advance(Duration::millis(7900));
    EXPECT_FALSE(f.main_visible());
    EXPECT_TRUE(window_exists(f, "updater"));
    f.h.advance(Duration::millis(100));
    EXPECT_TRUE(f.main_visible());
    EXPECT_TRUE(f.sim().window("main")->focused);
    EXPECT_FALSE(window_exists(f, "updater"));
    // The later checks have no time limit.
    f.answer(R"({"status":204})");
    f.h.advance(Duration::seconds(21'600));
    EXPECT_EQ(f.sim().lines("http_get").back(), "http_get " + f.server.url(kEndpoint) + " accept=application/json");
}

TEST(StartupUpdate, AStalledDownloadEndsAndTheClientStarts) {
    platform::sim::Config config;
    config.http_stall_limit = Duration::seconds(1);
    Flow f(config);
    f.remember_server();
    // A byte every half second, then nothing.
    const Bytes file = tovel_test::fake_installer(120'000);
    f.publish("0.3.7", file, {}, std::nullopt, R"({"file":"Tovel-0.3.7.exe","stall_after":3,"chunk":1,"pause":0.5})");
    f.start();
    EXPECT_EQ(f.sim().stderr_text(), "startup update failed: error reading response body from url (" +
                                         f.server.url("/Tovel-0.3.7.exe") +
                                         "): Operation timed out: no data received for 1 second\n");
    EXPECT_EQ(describe(f.startup_status()), "starting version=0.3.7 downloaded=3 total=120000");
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
    EXPECT_FALSE(f.staged());
    EXPECT_TRUE(f.toasts().empty());
    EXPECT_TRUE(f.sim().lines("launch_installer").empty());
    // Then as after any failed update: the main window comes, the launch window goes.
    f.finish_main_page();
    f.h.advance(Duration::millis(100));
    EXPECT_TRUE(f.main_visible());
    EXPECT_FALSE(window_exists(f, "updater"));
    EXPECT_TRUE(f.sim().tray("tray").has_value());
}

TEST(StartupUpdate, TheMainPageWaitLooksEveryHundredMilliseconds) {
    {
        // Loaded while the task sleeps: revealed after the current sleep.
        Flow f;
        f.start_up_to_date();
        f.h.advance(Duration::millis(350));
        EXPECT_FALSE(f.main_visible());
        f.finish_main_page();
        f.h.advance(Duration::millis(49));
        EXPECT_FALSE(f.main_visible());
        f.h.advance(Duration::millis(1));
        EXPECT_TRUE(f.main_visible());
    }
    {
        // Loaded before the check is over: no sleep at all.
        Flow f;
        f.remember_server();
        f.answer(R"({"status":204,"delay":1.0})");
        const auto before = f.sim().virtual_now();
        f.sim().start_thread(tovel_desktop::run_app);
        for (int i = 0; i < 500 && !window_exists(f, "main"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(window_exists(f, "main"));
        f.finish_main_page();
        f.h.settle();
        EXPECT_EQ(f.startup_status().phase, "starting");
        EXPECT_TRUE(f.main_visible());
        EXPECT_FALSE(window_exists(f, "updater"));
        EXPECT_EQ(f.sim().virtual_now(), before);
    }
    {
        // The user closed the launch window: the task still reveals the main one.
        Flow f;
        f.start_up_to_date();
        EXPECT_TRUE(f.h.ui([&] { return f.sim().request_close("updater"); }));
        f.h.advance(Duration::seconds(8));
        EXPECT_TRUE(f.main_visible());
        EXPECT_EQ(f.sim().lines("close_window"), std::vector<std::string>{});
        EXPECT_EQ(f.sim().stderr_text(), "");
    }
}

}  // namespace
