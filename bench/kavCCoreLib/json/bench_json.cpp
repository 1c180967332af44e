// Parsing and writing a 1 MB document of small records, the shape of the box
// protocol's messages and the remembered-boxes file at scale, and parsing a
// message-sized piece of it (20 records, about 2 KB) over and over.
// compare_json.py times python3's json module on the same texts.
//
// The 1 MB parse frees some 200,000 nodes per iteration; glibc then hands the
// top of its heap back to the kernel and faults it in again on the next
// iteration, which costs more than the parse. Run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=1000000000 to see the parser.
#include "kavCCoreLib/json/KavCJson.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Kept in step with compare_json.py.
std::string document(int records = 8000) {
    std::string s = "[";
    for (int i = 0; i < records; ++i) {
        char rec[256];
        std::snprintf(rec, sizeof rec,
                      "%s{\"id\":%d,\"name\":\"item-%d\",\"price\":%d.%02d,\"tags\":[\"a\",\"b\\n%d\"],"
                      "\"ok\":%s,\"nested\":{\"x\":%d,\"y\":null}}",
                      i == 0 ? "" : ",", i, i, i, i % 100, i % 7, i % 2 ? "true" : "false", i * 3);
        s += rec;
    }
    return s + "]";
}

void BM_JsonParse(benchmark::State &state, int records) {
    const std::string doc = document(records);
    for (auto _ : state) {
        KavCJsonValue_t *v = KavCJson_parse(doc.data(), doc.size(), nullptr, 0);
        // By value: the read-write form of DoNotOptimize on a local pointer
        // is miscompiled by this GCC and corrupts the pointer.
        benchmark::DoNotOptimize(KavCJson_getArraySize(v));
        KavCJson_free(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_JsonParseDocument(benchmark::State &s) { BM_JsonParse(s, 8000); }
void BM_JsonParseMessage(benchmark::State &s) { BM_JsonParse(s, 20); }

void BM_JsonStringify(benchmark::State &state, bool pretty) {
    const std::string doc = document();
    KavCJsonValue_t *v = KavCJson_parse(doc.data(), doc.size(), nullptr, 0);
    for (auto _ : state) {
        char *text = KavCJson_stringify(v, pretty);
        benchmark::DoNotOptimize(text[0]);
        kav_mem_free(text);
    }
    KavCJson_free(v);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
void BM_JsonStringifyCompact(benchmark::State &s) { BM_JsonStringify(s, false); }
void BM_JsonStringifyPretty(benchmark::State &s) { BM_JsonStringify(s, true); }

}  // namespace

BENCHMARK(BM_JsonParseDocument);
BENCHMARK(BM_JsonParseMessage);
BENCHMARK(BM_JsonStringifyCompact);
BENCHMARK(BM_JsonStringifyPretty);
