// Parsing one element with 100,000 attributes, and one with 100,000 child
// elements: each attribute is checked against the ones before it, which
// must stay linear in their count.
#include "kavCCoreLib/xml/KavCXml.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds a flat document with n attributes or n child elements, then times parsing it, reading the
// root's child count and freeing the tree. The text is made before the timed loop, and its names
// key0, key1 and so on are distinct, so a duplicate check finds no match.
std::string manyAttributes(int n) {
    std::string s = "<config";
    for (int i = 0; i < n; ++i) s += " key" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return s + "/>";
}

std::string manyChildren(int n) {
    std::string s = "<config>";
    for (int i = 0; i < n; ++i) s += "<key" + std::to_string(i) + ">" + std::to_string(i) + "</key" + std::to_string(i) + ">";
    return s + "</config>";
}

void parse(benchmark::State &state, const std::string &doc) {
    for (auto _ : state) {
        KavCXmlNode_t *root = nullptr;
        KavCXml_parse(doc.data(), doc.size(), &root, nullptr, 0);
        benchmark::DoNotOptimize(KavCXml_getChildCount(root));
        KavCXml_free(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    // Items are attributes or children, taken from the registered argument. With linear cost the
    // rate stays about level from 1000 to 100000; quadratic cost would cut it about 100-fold.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_XmlAttributes(benchmark::State &state) { parse(state, manyAttributes(static_cast<int>(state.range(0)))); }
void BM_XmlChildren(benchmark::State &state) { parse(state, manyChildren(static_cast<int>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_XmlAttributes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlChildren)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
