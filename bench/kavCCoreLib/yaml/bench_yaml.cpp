// Parsing one mapping of 100,000 keys, block and flow: each key is checked
// against the ones before it, which must stay linear in the key count.
#include "kavCCoreLib/yaml/KavCYaml.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Writes one mapping of distinct keys in block or flow style, then times parsing it, reading its
// size and freeing it. The text is built before the loop starts, so its cost stays out of the
// figures.
std::string blockMapping(int keys) {
    std::string s;
    for (int i = 0; i < keys; ++i) s += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    return s;
}

std::string flowMapping(int keys) {
    std::string s = "{";
    // The separator goes before every key but the first: two keys give {key0: 0, key1: 1}.
    for (int i = 0; i < keys; ++i) s += (i == 0 ? "key" : ", key") + std::to_string(i) + ": " + std::to_string(i);
    return s + "}\n";
}

void parse(benchmark::State &state, const std::string &doc) {
    for (auto _ : state) {
        KavCYamlValue_t *v = nullptr;
        KavCYaml_parse(doc.data(), doc.size(), &v, nullptr, 0);
        benchmark::DoNotOptimize(KavCYaml_getMappingSize(v));
        KavCYaml_free(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    // One item is one key, so the rates at 1000 and 100000 keys show whether the cost per key
    // grows.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_YamlBlockMappingKeys(benchmark::State &state) { parse(state, blockMapping(static_cast<int>(state.range(0)))); }
void BM_YamlFlowMappingKeys(benchmark::State &state) { parse(state, flowMapping(static_cast<int>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_YamlBlockMappingKeys)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlFlowMappingKeys)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
