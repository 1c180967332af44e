// fuzz/kavCGui/text/fuzz_label_draw.cpp
// Text from anywhere drawn as a label: reordered by the bidirectional
// module (paragraphs, position maps and queries) and drawn through the
// software renderer into a small picture. The first bytes pick the area,
// clip, alignment, direction, flags, spacing, selection, offsets and hint.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCDraw.h"
#include "kavCGui/font/KavCBiDi.h"

#include <cstring>
#include <string>
#include <vector>

// Twelve control bytes come first, then the text up to its first NUL. The bidirectional calls run
// on the same text and direction that the label is drawn with afterwards, into a static 96 by 48
// picture through a drawing context filled in by hand. Several control bytes feed more than one
// setting, so changing one can move the clip and the label area together.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 12 || size > 2048) return 0;
    std::string text(reinterpret_cast<const char *>(data + 12), size - 12);
    text = text.substr(0, std::strlen(text.c_str()));
    const char *t = text.c_str();
    const KavCGuiBaseDir_t dir = static_cast<KavCGuiBaseDir_t>(data[0] % 3);

    std::vector<char> out(text.size() + 1);
    if (_kav_bidi_process(t, out.data(), dir) != out.data() + text.size()) __builtin_trap();
    const uint32_t letters = kav_txt_utf8_get_length(t);
    // The extra entry keeps data() usable for an empty text.
    std::vector<uint16_t> map(letters + 1);
    _kav_bidi_process_paragraph(t, out.data(), static_cast<uint32_t>(text.size()), dir, map.data(),
                                static_cast<uint16_t>(letters > 0xFFFFu ? 0xFFFFu : letters));
    for (uint32_t v = 0; v < letters && v < 4; v++) {
        const uint16_t l = _kav_bidi_get_logical_pos(t, nullptr, static_cast<uint32_t>(text.size()), dir, v, nullptr);
        if (l != KAV_BIDI_POS_NONE && l >= letters) __builtin_trap();
        _kav_bidi_get_visual_pos(t, nullptr, static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()), dir, l,
                                 nullptr);
    }

    static std::vector<KavCGuiColor_t> px(96 * 48);
    KavCGuiArea_t bufArea{0, 0, 95, 47};
    // The ranges keep the clip non-empty and inside the picture: x from 0..39 to 50..95, y from
    // 0..19 to 25..47.
    const KavCGuiArea_t clip{static_cast<KavCGuiCoord_t>(data[1] % 40), static_cast<KavCGuiCoord_t>(data[2] % 20),
                             static_cast<KavCGuiCoord_t>(50 + data[3] % 46), static_cast<KavCGuiCoord_t>(25 + data[4] % 23)};
    KavCGuiDrawSwCtx_t sw{};
    kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
    sw.base_draw.buf = px.data();
    sw.base_draw.buf_area = &bufArea;
    sw.base_draw.clip_area = &clip;
    KavCGuiDrawLabelDsc_t d;
    kav_draw_label_dsc_init(&d);
    d.bidi_dir = dir;
    // One byte gives three settings: 0xB6 yields align 2, flag 5 and decor 1.
    d.align = static_cast<KavCGuiTextAlign_t>(data[5] & 3);
    d.flag = static_cast<KavCGuiTextFlag_t>((data[5] >> 2) & 7);
    d.decor = static_cast<KavCGuiTextDecor_t>((data[5] >> 5) & 3);
    d.letter_space = static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[6]) % 6);
    d.line_space = static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[7]) % 6);
    d.opa = data[8];
    // The low half is the start, with 15 for no selection, and the high half the end. They are not
    // ordered: 0x27 starts at 7 and ends at 2.
    d.sel_start = data[9] % 16 == 15 ? KAV_DRAW_LABEL_NO_TXT_SEL : data[9] % 16;
    d.sel_end = data[9] / 16;
    d.ofs_x = static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[10]));
    d.ofs_y = static_cast<KavCGuiCoord_t>(static_cast<int8_t>(data[11]) % 4 == 0 ? 0 : static_cast<int8_t>(data[11]));
    d.font = (data[10] & 1) ? &kav_font_brae_sans_22 : &kav_font_brae_sans_14;
    // The top lies up to 63 * 8 = 504 above the picture, so the text can begin far outside the
    // clip.
    const KavCGuiArea_t area{static_cast<KavCGuiCoord_t>(-static_cast<int>(data[1] % 8)),
                             static_cast<KavCGuiCoord_t>(-static_cast<int>(data[11] % 64) * 8),
                             static_cast<KavCGuiCoord_t>(10 + data[3]), static_cast<KavCGuiCoord_t>(200)};
    // The first value is -1 or as much as 255 * 7 = 1785, whatever the text's length.
    KavCGuiDrawLabelHint_t hint{data[4] % 2 ? static_cast<int32_t>(data[6]) * 7 : -1, data[7], area.y1};
    kav_draw_label(&sw.base_draw, &d, &area, t, &hint);
    // The second call gets the hint as the first one left it.
    kav_draw_label(&sw.base_draw, &d, &area, t, &hint);
    kav_mem_buf_free_all();
    return 0;
}
