// fuzz/kavCGui/text/fuzz_bidi_reorder.cpp
// Text from anywhere reordered for display: the first byte picks the base
// direction, the rest is the text. The visual text keeps the byte length,
// the map is a permutation of the letters and the two position queries
// invert each other.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/font/KavCBiDi.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 2048) return 0;
    const KavCGuiBaseDir_t dir = static_cast<KavCGuiBaseDir_t>(data[0] % 3);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, std::strlen(text.c_str()));  // C text ends at its first NUL
    const uint32_t len = static_cast<uint32_t>(text.size());
    const uint32_t letters = kav_txt_utf8_get_length(text.c_str());

    std::vector<char> out(len + 1, '\x7F');
    std::vector<uint16_t> map(letters + 1, 0xFFFF);
    _kav_bidi_process_paragraph(text.c_str(), out.data(), len, dir, map.data(), static_cast<uint16_t>(letters));
    if (out[len] != '\0') __builtin_trap();
    std::vector<bool> seen(letters, false);
    for (uint32_t v = 0; v < letters; v++) {
        const uint32_t l = map[v] & 0x7FFFu;
        if (l >= letters || seen[l]) __builtin_trap();
        seen[l] = true;
    }
    if (map[letters] != 0xFFFF) __builtin_trap();  // nothing written past the map

    std::vector<char> whole(len + 1, '\x7F');
    if (_kav_bidi_process(text.c_str(), whole.data(), dir) != whole.data() + len) __builtin_trap();

    for (uint32_t v = 0; v < letters && v < 16; v++) {
        char *txt = nullptr;
        const uint16_t l = _kav_bidi_get_logical_pos(text.c_str(), &txt, len, dir, v, nullptr);
        if (txt == nullptr || std::memcmp(txt, out.data(), len + 1) != 0) __builtin_trap();
        kav_mem_free(txt);
        if (_kav_bidi_get_visual_pos(text.c_str(), nullptr, static_cast<uint16_t>(len), dir, l, nullptr) != v) __builtin_trap();
    }
    return 0;
}
