// Reading the largest argument a page sends, a 2,000,000-byte picture as a
// JSON array of integers, beside the raw parse of the same text.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "platform/command.h"

namespace {

const std::string& picture_arguments() {
    static const std::string text = [] {
        std::string out = R"({"title":"Picture","body":"A picture of 2,000,000 bytes","image":[)";
        for (int i = 0; i < 2'000'000; ++i) {
            if (i) out += ',';
            out += std::to_string((i * 131) % 256);
        }
        return out + "]}";
    }();
    return text;
}

// Times only the DOM parse of the whole text. The parser is reused across iterations, so its
// buffers are already allocated after the first one.
void RawParse(benchmark::State& state) {
    simdjson::dom::parser parser;
    const std::string& text = picture_arguments();
    for (auto _ : state) {
        auto doc = parser.parse(text);
        benchmark::DoNotOptimize(doc);
    }
    // Counts the full text on every iteration in both benchmarks, so their bytes-per-second
    // figures compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RawParse)->Unit(benchmark::kMillisecond);

void ReadPictureArgument(benchmark::State& state) {
    const std::string& text = picture_arguments();
    for (auto _ : state) {
        // Building the invocation copies the whole text, so it is kept out of the timed region.
        // Only the read of the "image" argument is measured.
        state.PauseTiming();
        platform::CommandPayload payload;
        payload.json = text;
        platform::Invocation call(platform::App(nullptr), "notify", std::move(payload), "main", "main", "", nullptr);
        state.ResumeTiming();
        // Shared by both benchmarks and built once, on first call outside any timed loop, so both
        // read the same bytes. Each value is (i * 131) % 256 and always lies in 0..255, so every
        // element fits a std::uint8_t; for example, i = 2 gives 262 % 256 = 6.
        auto image = platform::read_command_argument<std::optional<std::vector<std::uint8_t>>>(call, "image");
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        // Replacing the call outside timing keeps the old invocation's destruction, and its
        // payload with it, out of the measurement.
        call = platform::Invocation(platform::App(nullptr), "", {}, "", "", "", nullptr);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadPictureArgument)->Unit(benchmark::kMillisecond);

}  // namespace
