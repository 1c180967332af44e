// Bidirectional reordering of one 80-letter line mixing Latin, Hebrew,
// digits and brackets, with and without the position map, one core; and of
// one line of 40,000 brackets (a long text in a label: every line is
// reordered at every draw), all openers, nested and in pairs. One iteration
// is one line.
#include "kavCGui/font/KavCBiDi.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string mixedLine() {
    const std::string heb = "\xD7\x90\xD7\x91\xD7\x92\xD7\x93\xD7\x94";  // five Hebrew letters
    std::string s;
    while (kav_txt_utf8_get_length(s.c_str()) < 80) s += "Total " + heb + " (12.5%) [" + heb + "] ok, ";
    uint32_t i = 0;
    for (uint32_t k = 0; k < 80; k++) kav_txt_utf8_next(s.c_str(), &i);
    return s.substr(0, i);
}

void reorder(benchmark::State &state, KavCGuiBaseDir_t dir, bool withMap) {
    const std::string line = mixedLine();
    std::vector<char> out(line.size() + 1);
    std::vector<uint16_t> map(80);
    for (auto _ : state) {
        _kav_bidi_process_paragraph(line.c_str(), out.data(), static_cast<uint32_t>(line.size()), dir,
                                    withMap ? map.data() : nullptr, 80);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A paragraph of 40,000 brackets after one Hebrew letter (so that the
// right-to-left run is reversed too).
void brackets(benchmark::State &state, int shape) {
    std::string line = "\xD7\x90";
    for (int i = 0; i < 40000; ++i) {
        if (shape == 0) line += '(';                     // openers only
        if (shape == 1) line += i < 20000 ? '(' : ')';   // 20,000 deep
        if (shape == 2) line += i % 2 == 0 ? '(' : ')';  // pairs
    }
    std::vector<char> out(line.size() + 1);
    for (auto _ : state) {
        _kav_bidi_process_paragraph(line.c_str(), out.data(), static_cast<uint32_t>(line.size()), KAV_BASE_DIR_LTR,
                                    nullptr, 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 40001);
}

}  // namespace

BENCHMARK_CAPTURE(reorder, ltr_80, KAV_BASE_DIR_LTR, false);
BENCHMARK_CAPTURE(reorder, rtl_80, KAV_BASE_DIR_RTL, false);
BENCHMARK_CAPTURE(reorder, auto_80_map, KAV_BASE_DIR_AUTO, true);
BENCHMARK_CAPTURE(brackets, openers_40000, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(brackets, nested_40000, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(brackets, pairs_40000, 2)->Unit(benchmark::kMillisecond);
