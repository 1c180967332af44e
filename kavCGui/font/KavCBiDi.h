// kavCGui/font/KavCBiDi.h
#pragma once
#include "kavCGui/font/KavCGuiTxt.h"

#include <cstdint>

// A compact reordering of mixed left-to-right and right-to-left text (not
// the full Unicode algorithm): letters fall into four classes, a paragraph
// splits into runs, right-to-left runs are reversed with numbers kept in
// reading order and brackets mirrored. GUI thread only: the bracket stack is
// a module global. Brackets pair on a stack of four openers in one pass, so a
// paragraph costs time linear in its length however many brackets it holds.

typedef uint8_t KavCGuiBaseDir_t;
enum : uint8_t {
    KAV_BASE_DIR_LTR = 0,
    KAV_BASE_DIR_RTL = 1,
    KAV_BASE_DIR_AUTO = 2,  // detected from the text
    KAV_BASE_DIR_NEUTRAL = 32,
    KAV_BASE_DIR_WEAK = 33,
};

// Bit 15 of a position-map entry: the letter came from a reversed run.
#define KAV_BIDI_RTL_FLAG 0x8000u
#define KAV_BIDI_POS_NONE 0xFFFFu

KavCGuiBaseDir_t kav_bidi_get_letter_dir(uint32_t letter);
// The class of the first strong letter, LTR when there is none.
KavCGuiBaseDir_t _kav_bidi_detect_base_dir(const char *txt);
void kav_bidi_calculate_align(KavCGuiTextAlign_t *align, KavCGuiBaseDir_t *base_dir, const char *txt);
// Writes the `len` bytes of one paragraph in visual order to `str_out` (len
// + 1 bytes, NUL-terminated; may be null) and, when asked, the position map
// of `pos_conv_len` entries (one a letter). A paragraph of more than 32,767
// letters gets no map: an entry holds only 15 bits of index.
void _kav_bidi_process_paragraph(const char *str_in, char *str_out, uint32_t len, KavCGuiBaseDir_t base_dir,
                                 uint16_t *pos_conv_out, uint16_t pos_conv_len);
// Every paragraph of a text; returns the output's NUL.
char *_kav_bidi_process(const char *str_in, char *str_out, KavCGuiBaseDir_t base_dir);
// KAV_BIDI_POS_NONE when memory runs out, the paragraph is empty or has more
// than 32,767 letters, or the position lies beyond it. A requested reordered text is the caller's to
// free (kav_mem_free).
uint16_t _kav_bidi_get_logical_pos(const char *str_in, char **bidi_txt, uint32_t len, KavCGuiBaseDir_t base_dir,
                                   uint32_t visual_pos, bool *is_rtl);
uint16_t _kav_bidi_get_visual_pos(const char *str_in, char **bidi_txt, uint16_t len, KavCGuiBaseDir_t base_dir,
                                  uint32_t logical_pos, bool *is_rtl);

#if defined(KAV_TEST_HOOKS)
// Test builds: the class of each letter of one paragraph (`len` bytes) with
// its brackets paired, for a base direction of LTR or RTL, into cls[cap];
// the letter count, or 0 when there is no memory or more than `cap`.
uint32_t _kav_bidi_test_classes(const char *txt, uint32_t len, KavCGuiBaseDir_t base_dir, KavCGuiBaseDir_t *cls,
                                uint32_t cap);
#endif
