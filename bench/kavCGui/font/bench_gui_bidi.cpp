// Bidirectional reordering of one 80-letter line mixing Latin, Hebrew,
// digits and brackets, with and without the position map, one core. One
// iteration is one line.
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

}  // namespace

BENCHMARK_CAPTURE(reorder, ltr_80, KAV_BASE_DIR_LTR, false);
BENCHMARK_CAPTURE(reorder, rtl_80, KAV_BASE_DIR_RTL, false);
BENCHMARK_CAPTURE(reorder, auto_80_map, KAV_BASE_DIR_AUTO, true);
