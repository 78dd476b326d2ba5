// The update check and staging in the whole client: the background check
// every six hours, "Check for updates…" in the tray, "Restart to update" and
// the command install_update.
#include "flow_fixture.h"

namespace {

using platform::Duration;
using tovel_test::Bytes;
using tovel_test::Flow;
using tovel_test::kEndpoint;
using tovel_test::kReadyBody;

// Six hours as 6 × 3600 = 21 600 seconds, the step the tests move the virtual clock by to reach
// the next background check.
const Duration kSixHours = Duration::seconds(21'600);

// Every check fails before any request is sent: at start-up, at 21 600 s, at 43 200 s and from the
// tray. Only the tray check raises a toast; the others write one stderr line each.
TEST(UpdateCheck, AServerOverPlainHttpCannotUpdateTheClient) {
    Flow f;
    // Points the client at the local test server with its real port but over plain http, so the
    // scheme is the only thing wrong.
    f.remember_server("http://127.0.0.1:" + std::to_string(f.server.port()) + "/");
    f.start();
    const std::string text = "The configured updater endpoint must use a secure protocol like `https`.";
    // The start-up check has already failed when start() returns, so its line is on stderr before
    // any virtual time passes.
    EXPECT_EQ(f.sim().stderr_text(), "startup update failed: " + text + "\n");
    // The first background check comes six hours after start, then every six hours.
    f.h.advance(Duration::seconds(21'599));
    // At 21 599 s no background check has run yet; one more second crosses the six-hour mark.
    EXPECT_EQ(f.sim().stderr_text(), "startup update failed: " + text + "\n");
    f.h.advance(Duration::seconds(1));
    // Each background failure appends a line prefixed "update check failed", which differs from
    // the start-up prefix.
    EXPECT_EQ(f.sim().stderr_text(), "startup update failed: " + text + "\nupdate check failed: " + text + "\n");
    f.h.advance(kSixHours);
    EXPECT_EQ(f.sim().stderr_text(), "startup update failed: " + text + "\nupdate check failed: " + text +
                                         "\nupdate check failed: " + text + "\n");
    // Start-up and background failures stay on stderr; no toast appears unless the user asked.
    EXPECT_TRUE(f.toasts().empty());
    f.menu("check-updates");
    // The tray check shows the same text in a toast titled "Couldn't check for updates".
    EXPECT_EQ(f.toasts(), std::vector<std::string>{"Couldn't check for updates | " + text});
    // The scheme is refused before any HTTP traffic: neither the simulator's http_get log nor the
    // server records a request.
    EXPECT_TRUE(f.sim().lines("http_get").empty());
    EXPECT_EQ(f.server.requests().size(), 0u);
}

// Three answers that all mean "no update" must behave alike. They are the running version, an
// older one written with a leading v, and an empty 204. Each stays silent in the background and
// gives one "up to date" toast naming 0.3.6 from the tray.
TEST(UpdateCheck, UpToDateIsAnnouncedOnlyWhenAsked) {
    const std::pair<const char*, std::string> answers[] = {
        {"the running version",
         R"({"body":"{\"version\":\"0.3.6\",\"url\":\"https://h.example/a.exe\",\"signature\":\"x\"}"})"},
        {"an older version",
         R"({"body":"{\"version\":\"v0.3.5\",\"url\":\"https://h.example/a.exe\",\"signature\":\"x\"}"})"},
        {"no content", R"({"status":204})"},
    };
    // A fresh Flow per answer, so request counts and toasts from one row do not carry into the
    // next.
    for (const auto& [what, route] : answers) {
        Flow f;
        f.remember_server();
        f.answer(route);
        f.start();
        f.h.advance(kSixHours);
        EXPECT_EQ(f.server.count(kEndpoint), 2u) << what;  // at start, and six hours later
        EXPECT_TRUE(f.toasts().empty()) << what;
        f.menu("check-updates");
        EXPECT_EQ(f.toasts(), std::vector<std::string>{"You're up to date | This is the latest version (0.3.6)."})
            << what;
        EXPECT_EQ(f.sim().stderr_text(), "") << what;
        // With nothing staged, the restart entry stays disabled.
        EXPECT_EQ(f.restart_entry(), "No update waiting (disabled)") << what;
    }
}

// Runs once with a tray check and once with a background check. Both must download the file once,
// verify and stage its bytes, toast once and enable the restart entry, and launch nothing.
TEST(UpdateCheck, ANewerReleaseIsDownloadedVerifiedAndStaged) {
    for (bool from_tray : {true, false}) {
        Flow f;
        f.start_up_to_date();
        // Published only after the start-up check: found at start it would be
        // installed at once.
        const Bytes file = tovel_test::fake_installer(250'000);
        f.publish("0.3.7", file);
        // from_tray picks the trigger; the background path is reached by crossing the six-hour
        // mark.
        if (from_tray)
            f.menu("check-updates");
        else
            f.h.advance(kSixHours);
        const char* how = from_tray ? "tray" : "background";
        EXPECT_EQ(f.toasts(), std::vector<std::string>{"Tovel 0.3.7 is ready | " + kReadyBody}) << how;
        EXPECT_EQ(f.restart_entry(), "Restart to update (enabled)") << how;
        // The update_status command reports the staged version as JSON.
        EXPECT_EQ(f.command("update_status"), R"({"version":"0.3.7"})") << how;
        // Reads the staged bytes from the app's PendingUpdate state through staged.with, or empty
        // bytes when nothing is staged, to compare with the published file byte for byte.
        auto bytes = platform::lookup_state<tovel_desktop::updater::PendingUpdate>(f.app()).staged.with(
            [](const std::optional<tovel_desktop::updater::StagedUpdate>& s) { return s ? s->bytes : Bytes{}; });
        EXPECT_EQ(bytes, file) << how;
        // The installer file was fetched exactly once.
        EXPECT_EQ(f.server.count("/Tovel-0.3.7.exe"), 1u) << how;
        EXPECT_EQ(f.sim().stderr_text(), "") << how;
        // Nothing is installed without the user.
        EXPECT_TRUE(f.sim().lines("launch_installer").empty()) << how;
        // Pins the length of the shared ready-toast body at 73 characters.
        EXPECT_EQ(kReadyBody.size(), 73u);
    }
}

// Once a build is staged, later checks from the tray or the timer send no request, even with a
// newer release published; each one only re-offers the restart entry.
TEST(UpdateCheck, ACheckWhileABuildIsStagedAsksNothing) {
    Flow f;
    f.start_up_to_date();
    f.publish("0.3.7", tovel_test::fake_installer(10'000));
    f.menu("check-updates");
    ASSERT_EQ(f.toasts().size(), 1u);
    // Counts taken right after 0.3.7 is staged, so any later growth is what the extra checks did.
    const auto requests = f.sim().lines("http_get").size();
    const auto retitles = f.sim().lines("set_menu_item_text").size();
    f.publish("0.3.8", tovel_test::fake_installer(10'000));
    f.menu("check-updates");
    f.h.advance(kSixHours);
    // No http_get at all after staging, though 0.3.8 was published and both a tray check and a
    // background check ran.
    EXPECT_EQ(f.sim().lines("http_get").size(), requests);
    EXPECT_EQ(f.server.count(kEndpoint), 2u);  // the start-up check and the first one
    EXPECT_EQ(f.toasts().size(), 1u);
    // The entry is offered again, and stays as it was.
    EXPECT_EQ(f.sim().lines("set_menu_item_text").size(), retitles + 2);
    EXPECT_EQ(f.restart_entry(), "Restart to update (enabled)");
    EXPECT_EQ(f.command("update_status"), R"({"version":"0.3.7"})");
}

// Two tray checks overlap. Both download and both toast, and the staged build is the one whose
// download ended last, here 0.3.7, although 0.3.8 is newer.
TEST(UpdateCheck, TwoChecksAtOnceBothDownloadAndTheLastToFinishWins) {
    Flow f;
    f.start_up_to_date();
    // The first check finds 0.3.7, whose download takes a while; the second,
    // started while it runs, finds 0.3.8 and is done first.
    f.publish("0.3.7", tovel_test::fake_installer(60'000, 1), {}, std::nullopt,
              R"({"file":"Tovel-0.3.7.exe","chunk":10000,"pause":0.3})");
    // Posts the menu event through h.ui instead of f.menu, so the first check runs on while the
    // test carries on.
    f.h.ui([&] { f.sim().menu_event("check-updates"); });
    // Polls real time, at most 200 × 20 ms = 4 s, until the first check has begun its download, so
    // the second check is sure to start while it runs.
    for (int i = 0; i < 200 && f.server.count("/Tovel-0.3.7.exe") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(f.server.count("/Tovel-0.3.7.exe"), 1u);
    f.publish("0.3.8", tovel_test::fake_installer(20'000, 2));
    // This check finds 0.3.8, whose small file arrives while 0.3.7 is still streaming.
    f.menu("check-updates");
    // Toasts come in order of completion: 0.3.8 first, then 0.3.7.
    EXPECT_EQ(f.toasts(), (std::vector<std::string>{"Tovel 0.3.8 is ready | " + kReadyBody,
                                                    "Tovel 0.3.7 is ready | " + kReadyBody}));
    // The later finisher overwrites the staged slot, so update_status reports 0.3.7.
    EXPECT_EQ(f.command("update_status"), R"({"version":"0.3.7"})");
    EXPECT_EQ(f.server.count("/Tovel-0.3.8.exe"), 1u);
}

// Each row breaks one link between the manifest, the file and the key. The tray check toasts the
// reason, the next background check logs it to stderr, and nothing is staged.
TEST(UpdateCheck, DownloadAndSignatureFailuresStageNothing) {
    struct Row {
        const char* what;
        std::function<void(Flow&)> publish;
        std::string text;
    };
    const Row rows[] = {
        {"download answered 404",
         [](Flow& f) {
             // The manifest is valid but the download route answers 404; the expected text
             // includes the backticks around it.
             f.publish("0.3.7", tovel_test::fake_installer(1000), {}, std::nullopt, R"({"status":404,"body":"gone"})");
         },
         "`Download request failed with status: 404 Not Found`"},
        {"signature of other bytes",
         [](Flow& f) { f.publish("0.3.7", tovel_test::fake_installer(1000), {}, tovel_test::fake_installer(1000, 9)); },
         "The signature verification failed"},
        {"signed for another version",
         [](Flow& f) {
             // The signature carries version 0.3.8 while the manifest announces 0.3.7, which the
             // expected text reports as possible tampering.
             f.publish("0.3.7", tovel_test::fake_installer(1000), {false, "version:0.3.8"});
         },
         "The update was signed for version 0.3.8 but the update endpoint announced version 0.3.7. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"another key",
         [](Flow& f) {
             // A key the client does not hold. The manifest route is then rewritten to carry this
             // key's signature over the same bytes.
             tovel_test::SigningKey other;
             const Bytes file = tovel_test::fake_installer(1000);
             f.publish("0.3.7", file);
             // Replaces the route that publish set, keeping the version and URL but swapping in
             // the other key's signature.
             f.server.route(kEndpoint, R"({"body":"{\"version\":\"0.3.7\",\"url\":\")" +
                                           f.server.url("/Tovel-0.3.7.exe") + R"(\",\"signature\":\")" +
                                           other.sign(file) + R"(\"}"})");
         },
         "The signature was created with a different key than the one provided"},
    };
    // start_up_to_date runs before the row publishes, so the start-up check passes and only the
    // later checks meet the broken release.
    for (const auto& row : rows) {
        Flow f;
        f.start_up_to_date();
        row.publish(f);
        f.menu("check-updates");
        EXPECT_EQ(f.toasts(), std::vector<std::string>{"Couldn't check for updates | " + row.text}) << row.what;
        f.h.advance(kSixHours);
        // stderr holds only the background line; the tray failure went to its toast alone.
        EXPECT_EQ(f.sim().stderr_text(), "update check failed: " + row.text + "\n") << row.what;
        EXPECT_FALSE(f.staged()) << row.what;
        EXPECT_EQ(f.restart_entry(), "No update waiting (disabled)") << row.what;
    }
}

// Every check, from the tray or in the background, fails on a transfer that
// stops moving, with the HTTP client's text.
TEST(UpdateCheck, AStalledTransferFailsTheCheck) {
    // The HTTP client's text for a transfer idle past the stall limit, which each row sets to one
    // second.
    const std::string stalled = "Operation timed out: no data received for 1 second";
    struct Row {
        const char* what;
        std::function<void(Flow&)> serve;
        std::function<std::string(Flow&)> text;
    };
    const Row rows[] = {
        {"manifest request accepted, never answered", [](Flow& f) { f.answer(R"({"silent":true})"); },
         [&](Flow& f) { return "error sending request for url (" + f.server.url(kEndpoint) + "): " + stalled; }},
        {"download that stops after a few bytes",
         [](Flow& f) {
             // The download stops after a few bytes, so the failure comes while reading the body,
             // not while sending the request.
             f.publish("0.3.7", tovel_test::fake_installer(30'000), {}, std::nullopt,
                       R"({"file":"Tovel-0.3.7.exe","stall_after":3})");
         },
         [&](Flow& f) {
             return "error reading response body from url (" + f.server.url("/Tovel-0.3.7.exe") + "): " + stalled;
         }},
    };
    for (const auto& row : rows) {
        platform::sim::Config config;
        // Cuts the stall limit from a minute to one second for these rows.
        config.http_stall_limit = Duration::seconds(1);
        Flow f(config);
        f.start_up_to_date();
        row.serve(f);
        // The expected text embeds the server's URL, known only once the Flow exists.
        const std::string text = row.text(f);
        f.menu("check-updates");
        EXPECT_EQ(f.toasts(), std::vector<std::string>{"Couldn't check for updates | " + text}) << row.what;
        f.h.advance(kSixHours);
        EXPECT_EQ(f.sim().stderr_text(), "update check failed: " + text + "\n") << row.what;
        EXPECT_FALSE(f.staged()) << row.what;
        EXPECT_EQ(f.restart_entry(), "No update waiting (disabled)") << row.what;
    }
}

// Outside the tests the limit is a minute. The simulator's hosts other than
// this machine never answer, on virtual time.
TEST(UpdateCheck, ATransferThatNeverMovesEndsAfterAMinute) {
    // Default config: the stall limit is 60 s of virtual time, so advancing the clock is what ends
    // the transfer.
    Flow f;
    f.start_up_to_date();
    // A host other than the local server, which the simulator never answers.
    const std::string download = "https://h.example/Tovel-0.3.7.exe";
    f.answer(R"({"body":"{\"version\":\"0.3.7\",\"url\":\")" + download + R"(\",\"signature\":\"x\"}"})");
    f.menu("check-updates");
    // At 59 s nothing is reported; the 60th second trips the limit and the tray check fails.
    f.h.advance(Duration::seconds(59));
    EXPECT_TRUE(f.toasts().empty());
    f.h.advance(Duration::seconds(1));
    EXPECT_EQ(f.toasts(),
              std::vector<std::string>{"Couldn't check for updates | error sending request for url (" + download +
                                       "): Operation timed out: no data received for 60 seconds"});
}

// Stages 0.3.7 through the tray's check.
void stage(Flow& f, const Bytes& file) {
    f.start_up_to_date();
    f.publish("0.3.7", file);
    f.menu("check-updates");
    ASSERT_TRUE(f.staged());
}

// Installing through the install_update command or the tray entry writes the installer, removes
// the tray icon, launches the installer and exits with code 0, without the simulator's restart.
TEST(RestartToUpdate, TheStagedBuildIsInstalledAndTheClientEnds) {
    struct Row {
        const char* how;
        std::vector<std::string> args;
        std::string relaunch;
    };
    const Row rows[] = {
        {"command", {"tovel-desktop"}, ""},
        {"tray", {"tovel-desktop"}, ""},
        // A start from a login return: the installer starts the client again with it.
        {"command",
         {"tovel-desktop", "tovel://auth?code=abcdefghijklmnop&state=q"},
         " \"tovel://auth?code=abcdefghijklmnop&state=q\""},
    };
    for (const auto& row : rows) {
        platform::sim::Config config;
        config.args = row.args;
        Flow f(config);
        const Bytes file = tovel_test::fake_installer(20'000);
        stage(f, file);
        // The command's reply is dropped; only its effects are checked.
        if (std::string(row.how) == "command")
            (void)f.command("install_update");
        else
            f.menu("restart-to-update");
        EXPECT_EQ(f.h.exit_code(), 0) << row.how;
        auto folders = f.update_folders();
        ASSERT_EQ(folders.size(), 1u) << row.how;
        const auto installer = folders[0] / "Tovel-0.3.7-installer.exe";
        EXPECT_EQ(tovel_test::read_file(installer), std::string(file.begin(), file.end())) << row.how;
        // The launch line holds the installer path, the flags /P /UPDATE /R /ARGS and then the
        // relaunch arguments.
        EXPECT_EQ(f.sim().lines("launch_installer"), std::vector<std::string>{"launch_installer " + installer.string() +
                                                                              " /P /UPDATE /R /ARGS" + row.relaunch})
            << row.how;
        // The tray icon went before the installer started.
        auto lines = f.sim().lines();
        // Both are looked up in the ordered simulator log; removed before launched means the icon
        // went first.
        auto removed = std::find(lines.begin(), lines.end(), "remove_tray_icons");
        auto launched = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.starts_with("launch_installer"); });
        EXPECT_LT(removed, launched) << row.how;
        // exit_process 0 is the last record.
        EXPECT_EQ(f.sim().records().back().line(), "exit_process 0") << row.how;
        EXPECT_FALSE(f.sim().restarted()) << row.how;
    }
}

// A launch that fails after the exit hook. The toast explains, and the installer and its folder
// are deleted. The windows stay hidden, the tray stays gone, the staged build is dropped, and the
// next background check stages it again.
TEST(RestartToUpdate, AFailedLaunchIsReportedAndTheClientRunsOnWithoutItsTray) {
    platform::sim::Config config;
    config.installer_launch_result = 31;
    Flow f(config);
    stage(f, tovel_test::fake_installer(20'000));
    f.finish_main_page();
    // A short wait so the main window is visible before the install.
    f.h.advance(Duration::millis(100));
    ASSERT_TRUE(f.main_visible());
    // install_update replies null; the failure shows up as a toast once the harness settles.
    EXPECT_EQ(f.command("install_update"), "null");
    f.h.settle();
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
    EXPECT_EQ(f.toasts().back(), "Couldn't update | no application is associated with the installer");
    // The installer and its folder are gone again; the clean-up had
    // already hidden the windows and removed the tray icon.
    EXPECT_TRUE(f.update_folders().empty());
    EXPECT_FALSE(f.main_visible());
    EXPECT_FALSE(f.sim().tray("tray").has_value());
    // The staged build is gone: nothing to report, nothing to install.
    EXPECT_EQ(f.command("update_status"), R"({"version":null})");
    // With nothing staged, a second install_update replies null and launches nothing: the launch
    // count stays at one.
    EXPECT_EQ(f.command("install_update"), "null");
    EXPECT_EQ(f.sim().lines("launch_installer").size(), 1u);
    // The next background check stages it again.
    f.h.advance(kSixHours);
    EXPECT_EQ(f.command("update_status"), R"({"version":"0.3.7"})");
}

// A launch refused up front, before the exit hook, leaves tray and windows, logs no launch and
// drops the staged build. The next background check stages it again, once per trigger.
TEST(RestartToUpdate, AnInstallerNothingHereStartsLeavesTrayAndWindows) {
    platform::sim::Config config;
    config.installer_launch_refusal = 31;
    Flow f(config);
    stage(f, tovel_test::fake_installer(20'000));
    f.finish_main_page();
    f.h.advance(Duration::millis(100));
    ASSERT_TRUE(f.main_visible());
    // Both triggers share one Flow; the second pass relies on the re-staging at the end of the
    // first.
    for (const char* how : {"tray", "command"}) {
        if (std::string(how) == "tray")
            f.menu("restart-to-update");
        else
            EXPECT_EQ(f.command("install_update"), "null");
        f.h.settle();
        EXPECT_EQ(f.h.exit_code(), std::nullopt) << how;
        EXPECT_EQ(f.toasts().back(), "Couldn't update | no application is associated with the installer") << how;
        EXPECT_TRUE(f.sim().tray("tray").has_value()) << how;
        EXPECT_TRUE(f.main_visible()) << how;
        EXPECT_TRUE(f.sim().lines("remove_tray_icons").empty()) << how;
        EXPECT_TRUE(f.sim().lines("launch_installer").empty()) << how;
        EXPECT_TRUE(f.update_folders().empty()) << how;
        EXPECT_EQ(f.command("update_status"), R"({"version":null})") << how;
        // The next background check stages it again, and the entry tries again.
        f.h.advance(kSixHours);
        EXPECT_EQ(f.command("update_status"), R"({"version":"0.3.7"})") << how;
    }
    // One refusal check per attempt, two in all.
    EXPECT_EQ(f.sim().lines("installer_launch_refusal").size(), 2u);
    // "Quit Tovel" still ends the client.
    f.menu("quit");
    EXPECT_EQ(f.h.exit_code(), 0);
}

// A properly signed two-byte file is rejected as no installer before anything is written. Tray,
// windows and process stay, and the staged build is dropped, yet the entry still reads enabled.
TEST(RestartToUpdate, AnInstallRefusedBeforeTheLaunchLeavesTrayAndWindows) {
    Flow f;
    // A properly signed file that is no installer.
    stage(f, tovel_test::to_bytes("PK"));
    f.finish_main_page();
    f.h.advance(Duration::millis(100));
    f.menu("restart-to-update");
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
    EXPECT_EQ(f.toasts().back(), "Couldn't update | invalid updater binary format");
    EXPECT_TRUE(f.sim().tray("tray").has_value());
    EXPECT_TRUE(f.main_visible());
    EXPECT_TRUE(f.update_folders().empty());
    EXPECT_EQ(f.command("update_status"), R"({"version":null})");
    // The entry keeps its offer, which now does nothing.
    EXPECT_EQ(f.restart_entry(), "Restart to update (enabled)");
}

}  // namespace
