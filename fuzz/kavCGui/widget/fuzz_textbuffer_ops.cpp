// fuzz/kavCGui/widget/fuzz_textbuffer_ops.cpp
// The text buffer driven by operations decoded from the input: edits with
// text from the input (any bytes, CR included), undo, redo, groups, seals,
// budgets, styles and find. After each operation the line index must match
// the text and the ranges stay sorted and inside it; at the end, undoing
// everything and redoing it again restores the text.
#include "kavCGui/widget/textview/KavCGuiTextBuffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A cursor over the unread input. Taking a byte moves p and lowers n together; the edit operations
// below also move both by hand, by the same amount.
struct Reader {
    const uint8_t *p;
    size_t n;
    // Gives 0 once the input runs out, so an operation cut short still runs, with zeros for its
    // missing arguments.
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Maps two bytes to 0..len, the end included, so text can be appended: bytes 1 and 1 make 257,
    // and with len 9 that is 257 % 10 = 7. An empty text uses up no input.
    uint32_t pos(uint32_t len) { return len == 0 ? 0 : static_cast<uint32_t>(((byte() << 8) | byte()) % (len + 1)); }
};

void check(const KavCGuiTextBuffer_t *b) {
    const char *t = kav_textbuffer_get_text(b);
    const uint32_t len = kav_textbuffer_get_length(b);
    if (t[len] != '\0') abort();
    uint32_t line = 1;
    for (uint32_t i = 0; i < len; ++i) {
        if (t[i] == '\r') abort();
        if (t[i] == '\n' && kav_textbuffer_get_line_start(b, line++) != i + 1) abort();
    }
    if (kav_textbuffer_get_line_count(b) != line || kav_textbuffer_get_line_start(b, 0) != 0) abort();
    for (uint32_t i = 0; i < b->range_count; ++i) {
        const KavCGuiTextStyleRange_t &r = b->ranges[i];
        // Ranges are half-open and never empty. longest_range may be larger than the longest one,
        // but not smaller.
        if (r.start >= r.end || r.end > len || r.end - r.start > b->longest_range) abort();
        // Equal starts pass, and so do overlaps.
        if (i > 0 && b->ranges[i - 1].start > r.start) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KavCGuiTextBuffer_t *b = kav_textbuffer_create();
    if (b == nullptr) return 0;
    KavCGuiTextStyle_t st{};
    kav_textbuffer_add_style(b, &st);
    kav_textbuffer_add_style(b, &st);
    Reader in{data, size};
    for (int ops = 0; in.n > 0 && ops < 400; ++ops) {
        const uint32_t len = kav_textbuffer_get_length(b);
        const uint8_t op = in.byte();
        switch (op % 14) {
        case 0: case 1: case 2: {
            const uint32_t s = in.pos(len);
            // Operations 0 and 1 insert at s; 2 replaces the span between two positions drawn in
            // either order.
            const uint32_t e = op % 14 == 2 ? in.pos(len) : s;
            const uint32_t n = std::min<uint32_t>(in.byte() % 8, static_cast<uint32_t>(in.n));
            // Passes the raw input bytes with a length, as no NUL ends them.
            kav_textbuffer_replace(b, std::min(s, e), std::max(s, e), reinterpret_cast<const char *>(in.p), n);
            in.p += n;
            in.n -= n;
            break;
        }
        case 3: {
            const uint32_t s = in.pos(len);
            kav_textbuffer_delete(b, s, kav_textbuffer_next_char(b, s));
            break;
        }
        case 4: {
            const uint32_t s = in.pos(len);
            kav_textbuffer_delete(b, kav_textbuffer_prev_char(b, s), s);
            break;
        }
        case 5: kav_textbuffer_undo(b, nullptr); break;
        case 6: kav_textbuffer_redo(b, nullptr); break;
        // Begins and ends need not pair up; groups still open are closed after the loop.
        case 7: (in.byte() & 1) ? kav_textbuffer_begin_action(b) : kav_textbuffer_end_action(b); break;
        case 8: kav_textbuffer_seal_undo(b); break;
        // A nonzero byte makes the next one the limit, 0 to 255.
        case 9: kav_textbuffer_set_undo_limit(b, in.byte() == 0 ? 4u << 20 : in.byte()); break;
        case 10: kav_textbuffer_apply_style(b, static_cast<uint16_t>(in.byte() % 3), in.pos(len), in.pos(len)); break;
        case 11: kav_textbuffer_remove_style(b, static_cast<uint16_t>(in.byte() % 3), in.pos(len), in.pos(len)); break;
        case 12: {
            char needle[4] = {static_cast<char>(in.byte()), static_cast<char>(in.byte()), 0, 0};
            kav_textbuffer_find(b, needle, in.pos(len), in.byte() & 15u, nullptr);
            break;
        }
        default: kav_textbuffer_set_modified(b, (in.byte() & 1) != 0); break;
        }
        check(b);
    }
    // From the newest state, undo all and redo all: back where it was.
    while (b->group_depth > 0) kav_textbuffer_end_action(b);
    while (kav_textbuffer_redo(b, nullptr)) check(b);
    // Copied by length, so a NUL inside the text doesn't cut the comparison short.
    const std::string before(kav_textbuffer_get_text(b), kav_textbuffer_get_length(b));
    while (kav_textbuffer_undo(b, nullptr)) check(b);
    while (kav_textbuffer_redo(b, nullptr)) check(b);
    if (before != std::string(kav_textbuffer_get_text(b), kav_textbuffer_get_length(b))) abort();
    kav_textbuffer_destroy(b);
    return 0;
}
