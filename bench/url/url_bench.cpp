// URLs per second over every input of urltestdata.json, each with its base.
// Compare with node_url_bench.js, which times node's built-in URL on the same
// inputs.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

namespace url = platform::url;

struct Case {
    std::string input;
    std::optional<std::string> base_text;
    std::optional<url::Url> base;  // parsed once, before any timing
    bool valid = false;            // parses; failures cost differently in JS
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> out;
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        if (parser.load(TOVEL_CONFORMANCE_DIR "/urltestdata.json").get(document)) {
            std::fprintf(stderr, "cannot read urltestdata.json from %s\n", TOVEL_CONFORMANCE_DIR);
            return out;
        }
        for (simdjson::dom::element entry : document.get_array()) {
            if (!entry.is_object()) continue;
            Case c;
            c.input = std::string(std::string_view(entry["input"]));
            if (entry["base"].is_string()) {
                c.base_text = std::string(std::string_view(entry["base"]));
                c.base = url::parse_url(*c.base_text);
            }
            c.valid = url::parse_url(c.input, c.base ? &*c.base : nullptr).has_value();
            out.push_back(std::move(c));
        }
        return out;
    }();
    return all;
}

// range(0): 1 for the valid inputs only, 0 for all of them.
void BM_ParseWithParsedBase(benchmark::State& state) {
    const bool valid_only = state.range(0) == 1;
    std::size_t per_round = 0;
    for (const Case& c : cases()) per_round += !valid_only || c.valid;
    for (auto _ : state) {
        for (const Case& c : cases()) {
            if (valid_only && !c.valid) continue;
            auto result = url::parse(c.input, c.base ? &*c.base : nullptr);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_round));
}
BENCHMARK(BM_ParseWithParsedBase)->ArgName("valid_only")->Arg(0)->Arg(1);

// As `new URL(input, base)` in JavaScript: the base text is parsed on every
// call, and the href is produced.
void BM_ParseBaseTextAndHref(benchmark::State& state) {
    for (auto _ : state) {
        for (const Case& c : cases()) {
            std::optional<url::Url> base;
            if (c.base_text) base = url::parse_url(*c.base_text);
            auto result = url::parse(c.input, base ? &*base : nullptr);
            if (const url::Url* u = std::get_if<url::Url>(&result)) {
                std::string href = u->href();
                benchmark::DoNotOptimize(href);
            }
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases().size()));
}
BENCHMARK(BM_ParseBaseTextAndHref);

}  // namespace

BENCHMARK_MAIN();
