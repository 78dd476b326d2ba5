// The updater's heavy work on a large installer, each beside the program that
// does the same job alone, in the same run:
//   - the download from the loopback HTTPS server beside `curl -o /dev/null`,
//     with the peak resident memory it costs above what the process held
//     before;
//   - the signature check beside `minisign -V`, prehashed and legacy.
// Usage: updater_bench [megabytes] (200 by default). Best of five runs each.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "updater_component.h"
#include "updater_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovel_desktop::updater::OfferedRelease;

constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's peak resident memory so far, in bytes.
long peak_resident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// An installer-like file of `size` bytes, written block by block so that the
// process never holds it.
void write_large_file(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t written = 0; written < size; written += block.size()) {
        for (auto& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        if (written == 0) block[0] = 'M', block[1] = 'Z';
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

double best_of(const std::function<void()>& run, int runs = kRuns) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void require(const tovel_test::CommandResult& r, const char* what) {
    if (r.exit_code != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, r.output.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 200;
    const std::size_t size = megabytes * 1'000'000;
    platform::sim::Harness harness;  // the platform's backend, for its HTTP client
    tovel_test::TestServer server;
    const auto file = server.served_folder() / "big.exe";
    write_large_file(file, size);
    // Large writes, so that the Python server holds both clients back as
    // little as it can.
    server.route("/big.exe", R"({"file":"big.exe","chunk":1048576})");
    server.route("/big-unannounced.exe", R"({"file":"big.exe","chunk":1048576,"length":false})");
    const char* ca = std::getenv("SSL_CERT_FILE");
    const double mb = static_cast<double>(size) / 1e6;

    // --- Download ---
    // The peak only grows, so the announced length, the usual case, goes first.
    const long baseline = peak_resident();
    for (const char* path : {"/big.exe", "/big-unannounced.exe"}) {
        const std::string url = server.url(path);
        std::size_t received = 0;
        long peak_above = 0;
        auto ours_once = [&] {
            OfferedRelease release;
            release.download_url = url;
            auto bytes = tovel_desktop::updater::download_update(release, nullptr);
            if (!bytes) {
                std::fprintf(stderr, "download failed: %s\n", bytes.error().message.c_str());
                std::exit(1);
            }
            received = bytes.value().size();
            peak_above = std::max(peak_above, peak_resident() - baseline);
        };
        auto curl_once = [&] {
            require(tovel_test::run_command({"curl", "-sS", "--cacert", ca, "-o", "/dev/null", url}), "curl");
        };
        // Taken in turns, so that a change in the machine's load hits both.
        double ours = 1e100, curl = 1e100;
        for (int i = 0; i < kRuns; ++i) {
            ours = std::min(ours, best_of(ours_once, 1));
            curl = std::min(curl, best_of(curl_once, 1));
        }
        if (received != size) {
            std::fprintf(stderr, "received %zu of %zu bytes\n", received, size);
            return 1;
        }
        std::printf("download of %zu MB over loopback HTTPS, %s (best of %d)\n", megabytes,
                    std::string(path) == "/big.exe" ? "with Content-Length" : "without Content-Length", kRuns);
        std::printf("  download_update   %7.3f s  %8.1f MB/s\n", ours, mb / ours);
        std::printf("  curl -o /dev/null %7.3f s  %8.1f MB/s\n", curl, mb / curl);
        std::printf("  throughput ratio (ours / curl): %.2f (target at least 0.90)\n", curl / ours);
        std::printf("  peak resident memory above the baseline: %.1f MB = %.2f x the file (target at most 1.20)\n",
                    static_cast<double>(peak_above) / 1e6, static_cast<double>(peak_above) / static_cast<double>(size));
    }

    // --- Signature ---
    tovel_test::SigningKey key;
    std::string content = tovel_test::read_file(file);
    tovel_test::Bytes bytes(content.begin(), content.end());
    content.clear();
    content.shrink_to_fit();
    std::printf("signature check of %zu MB (best of %d)\n", megabytes, kRuns);
    for (bool legacy : {false, true}) {
        const auto signature_file = server.served_folder() / (legacy ? "big.legacy.minisig" : "big.minisig");
        std::vector<std::string> sign{TOVEL_MINISIGN, "-S",          "-s", key.secret_file().string(),
                                      "-m",           file.string(), "-x", signature_file.string()};
        if (legacy) sign.push_back("-l");
        require(tovel_test::run_command(sign), "minisign -S");
        OfferedRelease release;
        release.version = "0.3.7";
        release.public_key = key.public_key_base64();
        release.signature = tovel_test::base64(tovel_test::read_file(signature_file));
        auto verify_once = [&] {
            auto ok = tovel_desktop::updater::verify_update_signature(release, bytes);
            if (!ok) {
                std::fprintf(stderr, "verify failed: %s\n", ok.error().message.c_str());
                std::exit(1);
            }
        };
        auto tool_once = [&] {
            require(tovel_test::run_command({TOVEL_MINISIGN, "-V", "-q", "-p", key.public_file().string(), "-m",
                                             file.string(), "-x", signature_file.string()}),
                    "minisign -V");
        };
        double verify = 1e100, tool = 1e100;
        for (int i = 0; i < kRuns; ++i) {
            verify = std::min(verify, best_of(verify_once, 1));
            tool = std::min(tool, best_of(tool_once, 1));
        }
        std::printf("  %-9s verify_update_signature %7.3f s   minisign -V %7.3f s   ratio %.2f (target at most 1.10)\n",
                    legacy ? "legacy" : "prehashed", verify, tool, verify / tool);
    }
    return 0;
}
