// fuzz/kavCGui/text/fuzz_txt_measure.cpp
// Text from anywhere (input, the clipboard) measured, broken into lines and
// edited: the first bytes pick the width, flags, spacing and font, the rest
// is the text. Every walk must stop at the NUL and every line loop end.
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/font/KavCGuiTxt.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > 4096) return 0;
    const KavCGuiCoord_t width = static_cast<KavCGuiCoord_t>(static_cast<int16_t>(data[0] | data[1] << 8) % 2000);
    const KavCGuiTextFlag_t flag = static_cast<KavCGuiTextFlag_t>(data[2] & 7);
    const KavCGuiCoord_t space = static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[3]) % 8);
    const KavCGuiFont_t *font = (data[3] & 0x80) ? &kav_font_brae_sans_22 : &kav_font_brae_sans_14;
    std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
    text = text.substr(0, std::strlen(text.c_str()));  // up to the first NUL, as C text
    const char *t = text.c_str();

    KavCGuiPoint_t s;
    kav_txt_get_size(&s, t, font, space, space, width, flag);
    uint32_t at = 0, lines = 0;
    while (t[at] != '\0') {
        KavCGuiCoord_t used = 0;
        const uint32_t n = _kav_txt_get_next_line(t + at, font, space, width, &used, flag);
        if (n == 0 || at + n > text.size()) __builtin_trap();  // no progress, or past the text
        kav_txt_get_width(t + at, n, font, space, flag);
        at += n;
        if (++lines > text.size() + 1) __builtin_trap();
    }
    const uint32_t letters = kav_txt_utf8_get_length(t);
    if (kav_txt_utf8_get_byte_id(t, letters + 5) > text.size()) __builtin_trap();
    kav_txt_utf8_get_char_id(t, static_cast<uint32_t>(text.size()));
    uint32_t back = static_cast<uint32_t>(text.size());
    for (int k = 0; k < 8 && back > 0; k++) kav_txt_utf8_prev(t, &back);
    KavCGuiTxtCmdState_t st = KAV_TXT_CMD_NONE;
    for (uint32_t i = 0; t[i] != '\0';) _kav_txt_is_cmd(&st, kav_txt_utf8_next(t, &i));

    // Editing in place: room for the insert behind the text.
    std::vector<char> buf(text.size() + 16, '\0');
    std::memcpy(buf.data(), t, text.size());
    _kav_txt_ins(buf.data(), letters / 2, "\xC3\xA9#x");
    _kav_txt_cut(buf.data(), letters / 3, letters / 4 + 1);
    return 0;
}
