// kavCGui/widget/textview/KavCGuiTextBuffer.cpp
#include "kavCGui/widget/textview/KavCGuiTextBuffer.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <algorithm>
#include <cstring>

namespace {

// Holds a text as one NUL-ended block with LF line ends, plus a sorted index of line starts, style
// ranges sorted by start, an undo list and listeners. Incoming text is folded to LF first; edit()
// then splices it in, moves line starts and ranges along and notifies. Replace builds on edit()
// and records the change, insert and delete go through replace, and undo and redo replay records
// through edit() without recording. Setting the whole text swaps the blocks and drops ranges and
// history. While listeners run, the notifying flag makes changes to text and ranges refuse.
// Positions are byte offsets.
constexpr uint32_t kNone = KAV_TEXTBUFFER_NONE;
// The largest text: its length, its NUL and one spare byte fit 32 bits.
constexpr uint64_t kMaxText = 0xFFFFFFEFull;
// Counts the bytes of deleted and inserted text held by the records, not the record structs
// themselves.
constexpr uint32_t kDefaultUndoLimit = 4u * 1024u * 1024u;

// Result of fold(). The counters are added to, not reset, so each fold needs a fresh one. The text
// belongs to the caller, who frees it with kav_mem_free.
struct Folded {
    char *text = nullptr;
    uint32_t len = 0;
    uint32_t lf = 0, crlf = 0, cr = 0;
};

// Grows a block of `elem`-byte entries so that it holds `need` entries,
// doubling from `first` in 64 bits; false (block unchanged) when the
// capacity would pass `limit` entries or memory runs out.
bool growTo(void **block, uint32_t *cap, uint64_t need, uint32_t first, size_t elem, uint64_t limit) {
    if (need <= *cap) return true;
    if (need > limit) return false;
    // With capacity 64 and need 65 this gives 128; an empty block needing 1 entry starts at
    // `first`. Working in 64 bits keeps the doubling from wrapping near the 32-bit end.
    uint64_t c = *cap != 0 ? *cap : first;
    while (c < need) c *= 2;
    // Doubling may overshoot the limit although the need fits, so the capacity is cut back to the
    // limit instead of failing.
    if (c > limit) c = limit;
    const uint64_t bytes = c * elem;
    if (bytes > SIZE_MAX) return false;
    // The old block is still valid when realloc fails, so the caller's pointer and capacity are
    // written after the check.
    void *p = kav_mem_realloc(*block, static_cast<size_t>(bytes));
    if (p == nullptr) return false;
    *block = p;
    *cap = static_cast<uint32_t>(c);
    return true;
}

// Fresh copy of `text` with CR LF and lone CR turned into LF, counting each
// kind of line end. Null text stands for the empty text.
bool fold(const char *text, uint32_t len, Folded *out) {
    if (text == nullptr) len = 0;
    // The result is no longer than the input, since CR LF shrinks to one byte and the rest map one
    // to one. One extra byte holds the NUL.
    auto *p = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(len) + 1));
    if (p == nullptr) return false;
    uint32_t o = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c == '\r') {
            // The lookahead stays inside len: a CR as the last byte counts as a lone CR, even if
            // the caller's next piece starts with LF.
            if (i + 1 < len && text[i + 1] == '\n') {
                ++i;
                ++out->crlf;
            } else {
                ++out->cr;
            }
            p[o++] = '\n';
        } else {
            if (c == '\n') ++out->lf;
            p[o++] = c;
        }
    }
    p[o] = '\0';
    out->text = p;
    out->len = o;
    return true;
}

uint32_t countLf(const char *p, uint32_t n) {
    uint32_t c = 0;
    // Hops from one LF to the next with memchr; the increment steps past the LF just found so that
    // it isn't counted twice.
    for (const char *e = p + n; (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)))) != nullptr;
         ++p)
        ++c;
    return c;
}

// Returns an allocated, NUL-ended copy even for n == 0, so a null result means out of memory and
// not an empty text.
char *dupBytes(const char *s, uint32_t n) {
    auto *p = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(n) + 1));
    if (p == nullptr) return nullptr;
    if (n != 0) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Last line whose start <= pos.
uint32_t lineOf(const KavCGuiTextBuffer_t *b, uint32_t pos) {
    const uint32_t *s = b->line_starts;
    // upper_bound finds the first start beyond pos, and the line before it holds pos. With starts
    // 0, 3, 6 and pos 3 it points at index 2, so the line is 1. The first start is 0, so the
    // subtraction can't go below zero. A pos beyond the text yields the last line.
    const uint32_t *it = std::upper_bound(s, s + b->line_count, pos);
    return static_cast<uint32_t>(it - s) - 1;
}

void notify(KavCGuiTextBuffer_t *b, const KavCGuiTextChange_t &ch) {
    const uint8_t was = b->notifying;
    // Set for the whole round so that a callback can't edit the text: the lines and offsets in the
    // change must still fit the buffer when the next listener reads them.
    b->notifying = 1;
    // A listener may remove itself or another: the count is read afresh.
    for (uint32_t i = 0; i < b->listener_count; ++i) {
        // Copied before the call, because the callback may add or remove listeners, which can move
        // the array or its entries.
        const KavCGuiTextListenerEntry_t l = b->listeners[i];
        l.cb(l.user, b, &ch);
    }
    b->notifying = was;
}

// Reports a restyled stretch through the same channel as an edit. `added` carries the length of
// the stretch while `removed` stays 0; styles_only tells listeners that no text moved.
void notifyStyles(KavCGuiTextBuffer_t *b, uint32_t pos, uint32_t len) {
    KavCGuiTextChange_t ch{};
    ch.pos = pos;
    ch.added = len;
    ch.first_line = lineOf(b, pos);
    ch.styles_only = 1;
    notify(b, ch);
}

// The text edit under replace, undo and redo: [pos, pos + removed) becomes
// the `added` (folded) bytes of `text`. All memory is reserved before
// anything moves, so a failure changes nothing.
bool edit(KavCGuiTextBuffer_t *b, uint32_t pos, uint32_t removed, const char *text, uint32_t added) {
    if (b->notifying) return false;
    // Written as a subtraction so that pos + removed can't overflow; the first test guarantees
    // that length - pos is not negative.
    if (pos > b->length || b->length - pos < removed) return false;
    const uint64_t newLen = static_cast<uint64_t>(b->length) - removed + added;
    if (newLen > kMaxText) return false;
    // `>=` rather than `>` because the NUL needs a byte too: a text of 64 bytes needs a capacity
    // of 65.
    if (newLen >= b->text_cap) {
        void *blk = b->text;
        if (!growTo(&blk, &b->text_cap, newLen + 1, 64, 1, kMaxText + 1)) return false;
        b->text = static_cast<char *>(blk);
    }
    const uint32_t linesAdded = countLf(text, added);
    const uint32_t lo = lineOf(b, pos);
    // Looked up before the text moves. Each removed LF starts a line within (pos, pos + removed],
    // so hi - lo is the number of line ends removed. In "ab\ncd\nef" with starts 0, 3, 6, removing
    // [1, 4) gives lo 0 and hi 1.
    const uint32_t hi = lineOf(b, pos + removed);
    const uint32_t linesRemoved = hi - lo;
    const uint64_t newCount = static_cast<uint64_t>(b->line_count) + linesAdded - linesRemoved;
    {
        void *blk = b->line_starts;
        if (!growTo(&blk, &b->line_cap, newCount, 64, sizeof(uint32_t), 0xFFFFFFFFull)) return false;
        b->line_starts = static_cast<uint32_t *>(blk);
    }
    // Text.
    std::memmove(b->text + pos + added, b->text + pos + removed, static_cast<size_t>(b->length - pos - removed) + 1);
    // Nothing may fail from here on: text, line starts and ranges are now rewritten together and
    // have to agree when the listeners are called.
    if (added != 0) std::memcpy(b->text + pos, text, added);
    b->length = static_cast<uint32_t>(newLen);
    // Line starts: the lines after the removed ones shift, the new ones go in
    // after line lo.
    const uint32_t tail = b->line_count - hi - 1;
    // Continuing the example, inserting "X\nY\n" over those 3 bytes gives delta 1, so the start 6
    // becomes 7. When more is removed than added the value wraps, and adding it wraps back to the
    // right smaller offset.
    const uint32_t delta = added - removed;  // modulo 2^32, applied as a wrap-around add
    uint32_t *ls = b->line_starts;
    // Moved before the new starts are written, since these may land on slots that still hold the
    // tail. Here the one tail entry goes from index 2 to index 3, leaving room for two new starts.
    std::memmove(ls + lo + 1 + linesAdded, ls + hi + 1, static_cast<size_t>(tail) * sizeof(uint32_t));
    for (uint32_t i = 0; i < tail; ++i) ls[lo + 1 + linesAdded + i] += delta;
    uint32_t w = lo + 1;
    // Each inserted LF opens a line just behind itself. In the example the LFs at i = 1 and i = 3
    // give starts 3 and 5, so the full list becomes 0, 3, 5, 7.
    for (uint32_t i = 0; i < added; ++i)
        if (text[i] == '\n') ls[w++] = pos + i + 1;
    b->line_count = static_cast<uint32_t>(newCount);
    // Style ranges.
    if (b->range_count != 0) {
        const uint32_t remEnd = pos + removed;
        // Maps an old offset to the text after the removal: before the gap it stays, inside the
        // gap it falls to pos, behind it moves down. The mapping keeps the order of offsets, so
        // the ranges remain sorted by start.
        auto moveB = [&](uint32_t v) { return v < pos ? v : v < remEnd ? pos : v - removed; };
        uint32_t kept = 0;
        for (uint32_t i = 0; i < b->range_count; ++i) {
            KavCGuiTextStyleRange_t r = b->ranges[i];
            r.start = moveB(r.start);
            r.end = moveB(r.end);
            if (added != 0) {
                // Text inserted at the start of a range pushes the range along and stays unstyled;
                // text inserted strictly inside makes the range longer; text inserted at its end
                // leaves it alone. For range [2, 5), adding 1 byte gives [3, 6) at pos 2, [2, 6)
                // at pos 3 and [2, 5) at pos 5.
                if (r.start >= pos) {
                    r.start += added;
                    r.end += added;
                } else if (r.end > pos) {
                    r.end += added;
                }
            }
            // A range whose text was removed entirely has collapsed to zero length and is dropped;
            // the others are packed towards the front in their old order.
            if (r.start >= r.end) continue;
            // Typing inside a range lengthens it, and the range query relies on this value being
            // at least as large as the longest range.
            b->longest_range = std::max(b->longest_range, r.end - r.start);
            b->ranges[kept++] = r;
        }
        b->range_count = kept;
    }
    KavCGuiTextChange_t ch{};
    ch.pos = pos;
    ch.removed = removed;
    ch.added = added;
    ch.first_line = lo;
    ch.lines_removed = linesRemoved;
    ch.lines_added = linesAdded;
    // Comes last, so listeners see text, line starts and ranges already in their new state.
    notify(b, ch);
    return true;
}

void freeRecord(KavCGuiTextUndo_t *r) {
    kav_mem_free(r->del_text);
    kav_mem_free(r->ins_text);
}

uint64_t recordBytes(const KavCGuiTextUndo_t &r) { return static_cast<uint64_t>(r.del_len) + r.ins_len; }

// Leaves saved_pos alone; callers set it to match the empty list. The array itself is kept for
// reuse.
void clearHistory(KavCGuiTextBuffer_t *b) {
    for (uint32_t i = 0; i < b->undo_count; ++i) freeRecord(&b->undo[i]);
    b->undo_count = 0;
    b->undo_pos = 0;
    b->undo_bytes = 0;
}

// Needs at least one record. All indices shift down by one, so undo_pos and saved_pos follow.
void dropOldest(KavCGuiTextBuffer_t *b) {
    b->undo_bytes -= recordBytes(b->undo[0]);
    freeRecord(&b->undo[0]);
    std::memmove(b->undo, b->undo + 1, static_cast<size_t>(b->undo_count - 1) * sizeof(KavCGuiTextUndo_t));
    --b->undo_count;
    if (b->undo_pos > 0) --b->undo_pos;
    // A saved state before the oldest record can no longer be reached by undo, so it becomes -1,
    // which no undo position equals. A saved position of 3 becomes 2.
    if (b->saved_pos == 0)
        b->saved_pos = -1;
    else if (b->saved_pos > 0)
        --b->saved_pos;
}

void dropNewest(KavCGuiTextBuffer_t *b) {
    KavCGuiTextUndo_t *r = &b->undo[b->undo_count - 1];
    b->undo_bytes -= recordBytes(*r);
    freeRecord(r);
    --b->undo_count;
    // saved_pos counts applied records, so it may equal undo_count; beyond that the saved state
    // depended on the dropped record.
    if (b->saved_pos > static_cast<int64_t>(b->undo_count)) b->saved_pos = -1;
}

// Evicts records until the budget holds, keeping at least `keep`: records
// not applied go first (newest first), so a later redo never writes into a
// text that lacks an evicted change; then the oldest applied ones.
void enforceBudget(KavCGuiTextBuffer_t *b, uint32_t keep) {
    while (b->undo_bytes > b->undo_limit && b->undo_count > keep) {
        if (b->undo_pos < b->undo_count)
            dropNewest(b);
        else
            dropOldest(b);
    }
}

// A sealed record takes no more letters, so the next edit starts an undo step of its own.
void sealLast(KavCGuiTextBuffer_t *b) {
    if (b->undo_pos > 0) b->undo[b->undo_pos - 1].sealed = 1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// True when the bytes are exactly one decoded character. A single malformed byte also counts,
// because the decoder consumes it as length 1.
bool oneLetter(const char *p, uint32_t n) {
    if (n < 1 || n > 4) return false;
    uint32_t l = 0;
    kav_textbuffer_utf8_decode(reinterpret_cast<const uint8_t *>(p), n, &l);
    return l == n;
}

// Adds n bytes at either end of a record's text and keeps it NUL-ended. If memory runs out, *dst
// and *len still describe the old string.
bool appendBytes(char **dst, uint32_t *len, const char *src, uint32_t n, bool front) {
    auto *p = static_cast<char *>(kav_mem_realloc(*dst, static_cast<size_t>(*len) + n + 1));
    if (p == nullptr) return false;
    if (front) {
        std::memmove(p + n, p, *len);
        std::memcpy(p, src, n);
    } else {
        std::memcpy(p + *len, src, n);
    }
    *len += n;
    p[*len] = '\0';
    *dst = p;
    return true;
}

// Steps a..c of recording one edit already applied; false when memory ran
// out (the caller then clears the history).
bool record(KavCGuiTextBuffer_t *b, uint32_t pos, char *delCopy, uint32_t removed, const char *ins, uint32_t added) {
    // Takes ownership of delCopy: it is freed on each early return, including the merges, which
    // copy its bytes into the older record.
    auto freeDel = kav::scope_exit([&] { kav_mem_free(delCopy); });
    if (delCopy == nullptr) return false;
    // A new edit after an undo makes the undone records unusable, as their offsets belong to a
    // text that no longer exists. A saved state among them is lost too.
    if (b->undo_pos < b->undo_count) {
        while (b->undo_count > b->undo_pos) {
            KavCGuiTextUndo_t *r = &b->undo[--b->undo_count];
            b->undo_bytes -= recordBytes(*r);
            freeRecord(r);
        }
        if (b->saved_pos > static_cast<int64_t>(b->undo_pos)) b->saved_pos = -1;
    }
    KavCGuiTextUndo_t *last = b->undo_pos > 0 ? &b->undo[b->undo_pos - 1] : nullptr;
    // Merging needs an unsealed, ungrouped record. It must also not end at the saved position:
    // growing that record would change the text without moving undo_pos, and the buffer would
    // still report itself as unmodified.
    if (last != nullptr && b->cur_group == 0 && !last->sealed && last->group == 0 &&
        static_cast<int64_t>(b->undo_pos) != b->saved_pos) {
        // Typing joins the last record when the letter lands right behind its inserted text. A
        // non-blank after a blank starts a new record, so typing "ab cd" gives the two undo steps
        // "ab " and "cd".
        if (removed == 0 && oneLetter(ins, added) && last->del_len == 0 && last->ins_len > 0 &&
            pos == last->pos + last->ins_len &&
            !(!isBlank(ins[0]) && isBlank(last->ins_text[last->ins_len - 1]))) {
            if (!appendBytes(&last->ins_text, &last->ins_len, ins, added, false)) return false;
            b->undo_bytes += added;
            return true;
        }
        if (added == 0 && oneLetter(delCopy, removed) && last->ins_len == 0 && last->del_len > 0) {
            // Backspace: the removed letter sat just before the text deleted so far, so it goes in
            // front and the record's position moves back. Deleting "c" at 2 and then "b" at 1
            // leaves pos 1 with "bc".
            if (pos + removed == last->pos) {
                if (!appendBytes(&last->del_text, &last->del_len, delCopy, removed, true)) return false;
                last->pos = pos;
                b->undo_bytes += removed;
                return true;
            }
            // Forward delete: the position stays put while the following letters disappear, so
            // each one is appended.
            if (pos == last->pos) {
                if (!appendBytes(&last->del_text, &last->del_len, delCopy, removed, false)) return false;
                b->undo_bytes += removed;
                return true;
            }
        }
    }
    if (last != nullptr && b->cur_group == 0) last->sealed = 1;
    {
        void *blk = b->undo;
        if (!growTo(&blk, &b->undo_cap, static_cast<uint64_t>(b->undo_count) + 1, 32, sizeof(KavCGuiTextUndo_t),
                    0xFFFFFFFFull))
            return false;
        b->undo = static_cast<KavCGuiTextUndo_t *>(blk);
    }
    char *insCopy = dupBytes(ins, added);
    if (insCopy == nullptr) return false;
    // From here the new record owns the deleted text; without the release it would be freed on
    // return while the record still points at it.
    freeDel.release();
    KavCGuiTextUndo_t r{};
    r.pos = pos;
    r.del_text = delCopy;
    r.del_len = removed;
    r.ins_text = insCopy;
    r.ins_len = added;
    r.group = b->cur_group;
    // A replacement that both removes and inserts stands as its own undo step, so typing after it
    // doesn't merge into it.
    r.sealed = (removed != 0 && added != 0) ? 1 : 0;
    b->undo[b->undo_count++] = r;
    b->undo_pos = b->undo_count;
    b->undo_bytes += recordBytes(r);
    return true;
}

// Without matchCase only the ASCII letters A to Z are folded; bytes of multi-byte letters have to
// be equal in either mode.
bool asciiEq(uint8_t a, uint8_t c, bool matchCase) {
    if (matchCase) return a == c;
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    return a == c;
}

// Tests one start position; the callers make sure that p + n stays within the text.
bool matchAt(const KavCGuiTextBuffer_t *b, uint32_t p, const char *needle, uint32_t n, uint32_t flags) {
    const auto *t = reinterpret_cast<const uint8_t *>(b->text);
    // A continuation byte can't begin a match, so a hit doesn't start in the middle of a letter.
    if ((t[p] & 0xC0) == 0x80) return false;
    const bool mc = (flags & KAV_TEXTBUFFER_FIND_CASE) != 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!asciiEq(t[p + i], static_cast<uint8_t>(needle[i]), mc)) return false;
    // The whole-word test looks at the neighbours outside the match, not at the needle itself.
    // "cat" is refused in "cats" but found in "cat,"; the edges of the text count as boundaries.
    if (flags & KAV_TEXTBUFFER_FIND_WORD) {
        if (p > 0 && kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, kav_textbuffer_prev_char(b, p))))
            return false;
        if (p + n < b->length && kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, p + n))) return false;
    }
    return true;
}

}  // namespace

KavCGuiTextBuffer_t *kav_textbuffer_create(void) {
    auto *b = static_cast<KavCGuiTextBuffer_t *>(kav_mem_alloc(sizeof(KavCGuiTextBuffer_t)));
    if (b == nullptr) return nullptr;
    *b = KavCGuiTextBuffer_t{};
    b->text = static_cast<char *>(kav_mem_alloc(64));
    b->line_starts = static_cast<uint32_t *>(kav_mem_alloc(64 * sizeof(uint32_t)));
    // Either allocation may have failed, so both pointers are released together with the struct.
    if (b->text == nullptr || b->line_starts == nullptr) {
        kav_mem_free(b->text);
        kav_mem_free(b->line_starts);
        kav_mem_free(b);
        return nullptr;
    }
    b->text[0] = '\0';
    b->text_cap = 64;
    // Even an empty text has one line, starting at 0. lineOf() and the line counts depend on this
    // entry.
    b->line_starts[0] = 0;
    b->line_count = 1;
    b->line_cap = 64;
    b->undo_limit = kDefaultUndoLimit;
    return b;
}

void kav_textbuffer_destroy(KavCGuiTextBuffer_t *buf) {
    if (buf == nullptr) return;
    clearHistory(buf);
    kav_mem_free(buf->undo);
    kav_mem_free(buf->text);
    kav_mem_free(buf->line_starts);
    kav_mem_free(buf->styles);
    kav_mem_free(buf->ranges);
    kav_mem_free(buf->listeners);
    kav_mem_free(buf);
}

// Replaces the whole text, takes over its line-end style and starts unmodified with an empty
// history. Style definitions survive, but the ranges that used them are dropped. Refused while
// listeners run.
bool kav_textbuffer_set_text(KavCGuiTextBuffer_t *buf, const char *text, uint32_t len) {
    if (buf == nullptr || buf->notifying) return false;
    if (text == nullptr) len = 0;
    if (len > kMaxText) return false;
    Folded f;
    if (!fold(text, len, &f)) return false;
    auto freeFolded = kav::scope_exit([&] { kav_mem_free(f.text); });
    // Everything is reserved before the buffer changes, so a failure leaves
    // the old text in place.
    const uint32_t lines = countLf(f.text, f.len) + 1;
    uint32_t lcap = 0;
    void *lblk = nullptr;
    if (!growTo(&lblk, &lcap, lines, 64, sizeof(uint32_t), 0xFFFFFFFFull)) return false;
    uint32_t tcap = 0;
    void *tblk = nullptr;
    if (!growTo(&tblk, &tcap, static_cast<uint64_t>(f.len) + 1, 64, 1, kMaxText + 1)) {
        kav_mem_free(lblk);
        return false;
    }
    auto *ls = static_cast<uint32_t *>(lblk);
    ls[0] = 0;
    uint32_t w = 1;
    for (uint32_t i = 0; i < f.len; ++i)
        if (f.text[i] == '\n') ls[w++] = i + 1;
    std::memcpy(tblk, f.text, static_cast<size_t>(f.len) + 1);

    // Filled in before the old length and line count are overwritten. Position and first line stay
    // 0, since the whole text is exchanged.
    KavCGuiTextChange_t ch{};
    ch.removed = buf->length;
    ch.added = f.len;
    ch.lines_removed = buf->line_count - 1;
    ch.lines_added = lines - 1;

    kav_mem_free(buf->text);
    kav_mem_free(buf->line_starts);
    buf->text = static_cast<char *>(tblk);
    buf->text_cap = tcap;
    buf->length = f.len;
    buf->line_starts = ls;
    buf->line_cap = lcap;
    buf->line_count = lines;
    // The most frequent line end wins: 1 stands for CR LF, 2 for CR and 0 for LF. A tie with LF
    // goes to LF, and one between CR LF and CR goes to CR LF: 3 CR LF, 3 CR and no LF gives 1.
    if (f.lf < f.crlf && f.crlf >= f.cr)
        buf->eol_mode = 1;
    else if (f.cr > std::max(f.lf, f.crlf))
        buf->eol_mode = 2;
    else
        buf->eol_mode = 0;
    buf->mixed_eol = ((f.lf != 0) + (f.crlf != 0) + (f.cr != 0)) > 1 ? 1 : 0;
    buf->range_count = 0;
    buf->longest_range = 0;
    clearHistory(buf);
    buf->saved_pos = 0;
    notify(buf, ch);
    return true;
}

const char *kav_textbuffer_get_text(const KavCGuiTextBuffer_t *buf) { return buf != nullptr ? buf->text : ""; }
uint32_t kav_textbuffer_get_length(const KavCGuiTextBuffer_t *buf) { return buf != nullptr ? buf->length : 0; }

// Turns the LFs back into the buffer's line-end style. The result is a new string that the caller
// frees with kav_mem_free; on failure it is null and the length is 0.
char *kav_textbuffer_copy_text_eol(const KavCGuiTextBuffer_t *buf, uint32_t *out_len) {
    if (out_len != nullptr) *out_len = 0;
    if (buf == nullptr) return nullptr;
    // CR LF needs one more byte per line end, and there are line_count - 1 of them. "a\nb" has
    // length 3 and 2 lines, so 4 bytes plus the NUL are allocated. A lone CR takes the place of
    // the LF and needs nothing extra.
    const uint64_t extra = buf->eol_mode == 1 ? buf->line_count - 1 : 0;
    const uint64_t n = static_cast<uint64_t>(buf->length) + extra;
    if (n > kMaxText) return nullptr;
    auto *p = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(n) + 1));
    if (p == nullptr) return nullptr;
    size_t o = 0;
    for (uint32_t i = 0; i < buf->length; ++i) {
        const char c = buf->text[i];
        if (c == '\n' && buf->eol_mode == 1) {
            p[o++] = '\r';
            p[o++] = '\n';
        } else if (c == '\n' && buf->eol_mode == 2) {
            p[o++] = '\r';
        } else {
            p[o++] = c;
        }
    }
    p[o] = '\0';
    if (out_len != nullptr) *out_len = static_cast<uint32_t>(o);
    return p;
}

char *kav_textbuffer_copy_range(const KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end) {
    if (buf == nullptr || end < start || end > buf->length) return nullptr;
    return dupBytes(buf->text + start, end - start);
}

uint32_t kav_textbuffer_get_eol(const KavCGuiTextBuffer_t *buf) { return buf != nullptr ? buf->eol_mode : 0; }

// The stored text keeps its LFs; the mode takes effect when the text is copied out. The copy would
// now differ from what was saved, so the buffer counts as modified, and undo can't bring the saved
// state back.
void kav_textbuffer_set_eol(KavCGuiTextBuffer_t *buf, uint32_t mode) {
    if (buf == nullptr || mode > 2 || mode == buf->eol_mode) return;
    buf->eol_mode = mode;
    buf->mixed_eol = 0;
    buf->saved_pos = -1;
}

bool kav_textbuffer_had_mixed_eol(const KavCGuiTextBuffer_t *buf) { return buf != nullptr && buf->mixed_eol != 0; }

uint32_t kav_textbuffer_get_line_count(const KavCGuiTextBuffer_t *buf) { return buf != nullptr ? buf->line_count : 0; }

uint32_t kav_textbuffer_get_line_start(const KavCGuiTextBuffer_t *buf, uint32_t line) {
    if (buf == nullptr || line >= buf->line_count) return kNone;
    return buf->line_starts[line];
}

uint32_t kav_textbuffer_get_line_end(const KavCGuiTextBuffer_t *buf, uint32_t line) {
    if (buf == nullptr || line >= buf->line_count) return kNone;
    // The end excludes the line's LF, which sits just before the next start. The last line has no
    // LF and ends at the length.
    return line + 1 < buf->line_count ? buf->line_starts[line + 1] - 1 : buf->length;
}

uint32_t kav_textbuffer_get_line_of(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    return buf != nullptr ? lineOf(buf, pos) : 0;
}

// Decodes one character from at most `avail` bytes. Malformed input yields 0xFFFD with length 1,
// so a caller stepping by out_len gets past bad bytes one at a time. With avail 0 the length is
// still 1, so callers check for the end first.
uint32_t kav_textbuffer_utf8_decode(const uint8_t *p, uint32_t avail, uint32_t *out_len) {
    *out_len = 1;
    if (avail == 0) return 0xFFFD;
    const uint8_t b = p[0];
    if (b < 0x80) return b;
    uint32_t n;
    uint32_t v;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        v = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        v = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        v = b & 0x07u;
    } else {
        return 0xFFFD;
    }
    if (avail < n) return 0xFFFD;
    for (uint32_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits. E2 80 A2 starts with 2, becomes 0x80 after the
        // second byte and 0x2022 after the third.
        v = (v << 6) | (p[i] & 0x3Fu);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values beyond the Unicode range and surrogates. C0 80 decodes to 0,
    // below the minimum 0x80 for two bytes, and so comes back as 0xFFFD.
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    *out_len = n;
    return v;
}

uint32_t kav_textbuffer_get_char(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr || pos >= buf->length) return 0;
    uint32_t n = 0;
    return kav_textbuffer_utf8_decode(reinterpret_cast<const uint8_t *>(buf->text) + pos, buf->length - pos, &n);
}

uint32_t kav_textbuffer_next_char(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr) return 0;
    if (pos >= buf->length) return buf->length;
    uint32_t n = 0;
    kav_textbuffer_utf8_decode(reinterpret_cast<const uint8_t *>(buf->text) + pos, buf->length - pos, &n);
    return pos + n;
}

uint32_t kav_textbuffer_prev_char(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr || pos == 0) return 0;
    if (pos > buf->length) return buf->length;
    const auto *t = reinterpret_cast<const uint8_t *>(buf->text);
    uint32_t c = pos - 1;
    // Walks back over at most three continuation bytes, as a letter has no more than four bytes.
    for (int k = 0; k < 3 && c > 0 && (t[c] & 0xC0) == 0x80; ++k) --c;
    uint32_t n = 0;
    kav_textbuffer_utf8_decode(t + c, buf->length - c, &n);
    // The guess holds only if the letter decoded there ends exactly at pos. Otherwise the byte
    // before pos is stray, and one byte is stepped over, matching the way the forward step treats
    // malformed bytes.
    return c + n == pos ? c : pos - 1;
}

// Counts characters, not bytes, from the start of the line, so the cost grows with the column. A
// tab counts as one, and a malformed byte counts as one as well.
uint32_t kav_textbuffer_get_column(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr) return 0;
    pos = std::min(pos, buf->length);
    uint32_t p = buf->line_starts[lineOf(buf, pos)];
    uint32_t col = 0;
    while (p < pos) {
        p = kav_textbuffer_next_char(buf, p);
        ++col;
    }
    return col;
}

// Below 0x80 only letters, digits and the underscore count. Above it every code counts except the
// listed blocks and single codes, so accented and CJK letters belong to words while 0xFFFD from
// malformed bytes ends one.
bool kav_textbuffer_is_word_char(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    if (cp >= 0xA0 && cp <= 0xBF) return false;
    if (cp == 0xD7 || cp == 0xF7 || cp == 0xFFFD) return false;
    if (cp >= 0x2000 && cp <= 0x206F) return false;
    if (cp >= 0x3000 && cp <= 0x303F) return false;
    if (cp >= 0xFF00 && cp <= 0xFF0F) return false;
    return true;
}

// Looks at the character before the position, so a position right behind a word finds that word's
// start. With a non-word character before it, the position comes back unchanged, clamped to the
// length.
uint32_t kav_textbuffer_word_start(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr) return 0;
    uint32_t p = std::min(pos, buf->length);
    while (p > 0) {
        const uint32_t q = kav_textbuffer_prev_char(buf, p);
        if (!kav_textbuffer_is_word_char(kav_textbuffer_get_char(buf, q))) break;
        p = q;
    }
    return p;
}

uint32_t kav_textbuffer_word_end(const KavCGuiTextBuffer_t *buf, uint32_t pos) {
    if (buf == nullptr) return 0;
    while (pos < buf->length && kav_textbuffer_is_word_char(kav_textbuffer_get_char(buf, pos)))
        pos = kav_textbuffer_next_char(buf, pos);
    return pos;
}

// Returns the end of the inserted text after folding, which may lie before start + len: inserting
// the 4 bytes "a\r\nb" at 10 returns 13. On failure it returns kNone and the text is unchanged.
uint32_t kav_textbuffer_replace(KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end, const char *text,
                                uint32_t len) {
    if (buf == nullptr || start > end || end > buf->length || buf->notifying) return kNone;
    if (text == nullptr) len = 0;
    if (start == end && len == 0) return start;
    Folded f;
    // The copy is made before the buffer is touched, so `text` may point into the buffer's own
    // text.
    if (!fold(text, len, &f)) return kNone;
    auto freeFolded = kav::scope_exit([&] { kav_mem_free(f.text); });
    const uint32_t removed = end - start;
    if (buf->undo_limit == 0 || buf->applying) {
        if (!edit(buf, start, removed, f.text, f.len)) return kNone;
        // Without history undo_pos doesn't move, so the change has to be marked as modified by
        // hand.
        if (!buf->applying) buf->saved_pos = -1;
        return start + f.len;
    }
    // Taken before edit() overwrites these bytes. A null copy doesn't stop the edit; record()
    // notices it afterwards.
    char *delCopy = dupBytes(buf->text + start, removed);
    if (!edit(buf, start, removed, f.text, f.len)) {
        kav_mem_free(delCopy);
        return kNone;
    }
    // The edit has already happened and stays. Older records would no longer fit the text around
    // it, so the whole history goes and the buffer counts as modified.
    if (!record(buf, start, delCopy, removed, f.text, f.len)) {
        clearHistory(buf);
        buf->saved_pos = -1;
        return start + f.len;
    }
    // Keeps the record just made even if it alone exceeds the limit, so the latest edit can still
    // be undone.
    enforceBudget(buf, 1);
    return start + f.len;
}

uint32_t kav_textbuffer_insert(KavCGuiTextBuffer_t *buf, uint32_t pos, const char *text, uint32_t len) {
    if (buf == nullptr || pos > buf->length) return kNone;
    return kav_textbuffer_replace(buf, pos, pos, text, len);
}

bool kav_textbuffer_delete(KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end) {
    if (buf == nullptr || end < start || end > buf->length) return false;
    return kav_textbuffer_replace(buf, start, end, nullptr, 0) != kNone;
}

bool kav_textbuffer_can_undo(const KavCGuiTextBuffer_t *buf) { return buf != nullptr && buf->undo_pos > 0; }
bool kav_textbuffer_can_redo(const KavCGuiTextBuffer_t *buf) {
    return buf != nullptr && buf->undo_pos < buf->undo_count;
}

// Reverts the last record, or all adjacent records sharing its group number. out_pos receives the
// end of the text put back, from the last record reverted.
bool kav_textbuffer_undo(KavCGuiTextBuffer_t *buf, uint32_t *out_pos) {
    if (buf == nullptr || buf->undo_pos == 0 || buf->notifying) return false;
    const uint32_t g = buf->undo[buf->undo_pos - 1].group;
    buf->applying = 1;
    do {
        // The pointer stays valid across edit(): listeners can't clear the history or record edits
        // while notifying is set.
        KavCGuiTextUndo_t *r = &buf->undo[buf->undo_pos - 1];
        if (!edit(buf, r->pos, r->ins_len, r->del_text, r->del_len)) break;
        if (out_pos != nullptr) *out_pos = r->pos + r->del_len;
        // Sealed so that typing after a later redo doesn't merge into this record.
        r->sealed = 1;
        --buf->undo_pos;
    } while (g != 0 && buf->undo_pos > 0 && buf->undo[buf->undo_pos - 1].group == g);
    buf->applying = 0;
    return true;
}

// Mirror of undo: walks forward from undo_pos, swaps the deleted text for the inserted one and
// takes a whole group in one go.
bool kav_textbuffer_redo(KavCGuiTextBuffer_t *buf, uint32_t *out_pos) {
    if (buf == nullptr || buf->undo_pos >= buf->undo_count || buf->notifying) return false;
    const uint32_t g = buf->undo[buf->undo_pos].group;
    buf->applying = 1;
    do {
        KavCGuiTextUndo_t *r = &buf->undo[buf->undo_pos];
        if (!edit(buf, r->pos, r->del_len, r->ins_text, r->ins_len)) break;
        if (out_pos != nullptr) *out_pos = r->pos + r->ins_len;
        ++buf->undo_pos;
    } while (g != 0 && buf->undo_pos < buf->undo_count && buf->undo[buf->undo_pos].group == g);
    buf->applying = 0;
    return true;
}

void kav_textbuffer_seal_undo(KavCGuiTextBuffer_t *buf) {
    if (buf != nullptr) sealLast(buf);
}

// Edits up to the matching end call form one undo step. Pairs may nest; only the outermost one
// picks a group number, so inner actions join the outer step.
void kav_textbuffer_begin_action(KavCGuiTextBuffer_t *buf) {
    if (buf == nullptr) return;
    if (buf->group_depth++ != 0) return;
    // Skips 0 when the counter wraps, because 0 marks ungrouped records.
    buf->group_counter = buf->group_counter == 0xFFFFFFFFu ? 1 : buf->group_counter + 1;
    buf->cur_group = buf->group_counter;
    sealLast(buf);
}

void kav_textbuffer_end_action(KavCGuiTextBuffer_t *buf) {
    if (buf == nullptr || buf->group_depth == 0) return;
    if (--buf->group_depth != 0) return;
    buf->cur_group = 0;
    sealLast(buf);
}

void kav_textbuffer_clear_undo(KavCGuiTextBuffer_t *buf) {
    // Undo and redo walk the records while listeners run.
    if (buf == nullptr || buf->notifying) return;
    // Must run before the history is cleared, as it compares with the old undo_pos. A buffer at
    // its saved state stays unmodified at position 0; otherwise the saved state is out of reach.
    buf->saved_pos = buf->saved_pos == static_cast<int64_t>(buf->undo_pos) ? 0 : -1;
    clearHistory(buf);
}

void kav_textbuffer_set_undo_limit(KavCGuiTextBuffer_t *buf, uint32_t bytes) {
    if (buf == nullptr || buf->notifying) return;
    buf->undo_limit = bytes;
    if (bytes == 0)
        kav_textbuffer_clear_undo(buf);
    else
        enforceBudget(buf, 0);
}

// Compares positions, not text: undoing back to the saved position makes the buffer unmodified
// again, while retyping the same letters doesn't.
bool kav_textbuffer_get_modified(const KavCGuiTextBuffer_t *buf) {
    return buf != nullptr && static_cast<int64_t>(buf->undo_pos) != buf->saved_pos;
}

void kav_textbuffer_set_modified(KavCGuiTextBuffer_t *buf, bool modified) {
    if (buf == nullptr) return;
    buf->saved_pos = modified ? -1 : static_cast<int64_t>(buf->undo_pos);
    // Later typing has to start a new record, so that the saved position keeps standing for
    // exactly this text.
    sealLast(buf);
}

// Ids are the index plus one, leaving 0 for failure. Growing the array may move it, so pointers
// from kav_textbuffer_get_style may go stale after this call.
uint16_t kav_textbuffer_add_style(KavCGuiTextBuffer_t *buf, const KavCGuiTextStyle_t *style) {
    if (buf == nullptr || style == nullptr || buf->style_count >= KAV_TEXTBUFFER_MAX_STYLES) return 0;
    auto *p = static_cast<KavCGuiTextStyle_t *>(
        kav_mem_realloc(buf->styles, (static_cast<size_t>(buf->style_count) + 1) * sizeof(KavCGuiTextStyle_t)));
    if (p == nullptr) return 0;
    buf->styles = p;
    p[buf->style_count++] = *style;
    return buf->style_count;
}

bool kav_textbuffer_set_style(KavCGuiTextBuffer_t *buf, uint16_t id, const KavCGuiTextStyle_t *style) {
    if (buf == nullptr || style == nullptr || id == 0 || id > buf->style_count || buf->notifying) return false;
    buf->styles[id - 1] = *style;
    // Reports the whole text as restyled, since the places that use this id aren't looked up.
    notifyStyles(buf, 0, buf->length);
    return true;
}

const KavCGuiTextStyle_t *kav_textbuffer_get_style(const KavCGuiTextBuffer_t *buf, uint16_t id) {
    if (buf == nullptr || id == 0 || id > buf->style_count) return nullptr;
    return &buf->styles[id - 1];
}

// Ranges may overlap and aren't merged. The end is clamped to the text, and an empty stretch
// succeeds without storing anything.
bool kav_textbuffer_apply_style(KavCGuiTextBuffer_t *buf, uint16_t id, uint32_t start, uint32_t end) {
    if (buf == nullptr || id == 0 || id > buf->style_count || buf->notifying) return false;
    end = std::min(end, buf->length);
    if (start >= end) return true;
    void *blk = buf->ranges;
    if (!growTo(&blk, &buf->range_cap, static_cast<uint64_t>(buf->range_count) + 1, 64,
                sizeof(KavCGuiTextStyleRange_t), 0xFFFFFFFFull))
        return false;
    buf->ranges = static_cast<KavCGuiTextStyleRange_t *>(blk);
    KavCGuiTextStyleRange_t *r = buf->ranges;
    // Inserts behind ranges with the same start, so among equal starts the one applied later comes
    // later in the array and in query results.
    const KavCGuiTextStyleRange_t *at = std::upper_bound(
        r, r + buf->range_count, start, [](uint32_t s, const KavCGuiTextStyleRange_t &x) { return s < x.start; });
    const size_t i = static_cast<size_t>(at - r);
    std::memmove(r + i + 1, r + i, (buf->range_count - i) * sizeof(KavCGuiTextStyleRange_t));
    r[i] = KavCGuiTextStyleRange_t{start, end, id};
    ++buf->range_count;
    buf->longest_range = std::max(buf->longest_range, end - start);
    notifyStyles(buf, start, end - start);
    return true;
}

// Takes [start, end) out of the ranges with this id, or out of all ranges for id 0. Ranges
// reaching beyond the stretch keep their outer parts.
void kav_textbuffer_remove_style(KavCGuiTextBuffer_t *buf, uint16_t id, uint32_t start, uint32_t end) {
    if (buf == nullptr || start >= end || buf->range_count == 0 || buf->notifying) return;
    auto affected = [&](const KavCGuiTextStyleRange_t &r) {
        return (id == 0 || r.id == id) && r.start < end && start < r.end;
    };
    uint32_t splits = 0;
    bool any = false;
    for (uint32_t i = 0; i < buf->range_count; ++i) {
        const KavCGuiTextStyleRange_t &r = buf->ranges[i];
        if (!affected(r)) continue;
        any = true;
        // Cutting the middle out of a range leaves two pieces. These are counted first so that
        // memory is reserved in one go and a failure changes nothing.
        if (r.start < start && r.end > end) ++splits;
    }
    if (!any) return;
    void *blk = buf->ranges;
    if (!growTo(&blk, &buf->range_cap, static_cast<uint64_t>(buf->range_count) + splits, 64,
                sizeof(KavCGuiTextStyleRange_t), 0xFFFFFFFFull))
        return;
    buf->ranges = static_cast<KavCGuiTextStyleRange_t *>(blk);
    KavCGuiTextStyleRange_t *rs = buf->ranges;
    const uint32_t n = buf->range_count;
    uint32_t tails = n;
    for (uint32_t i = 0; i < n; ++i) {
        KavCGuiTextStyleRange_t &r = rs[i];
        if (!affected(r)) continue;
        if (r.start < start && r.end > end) {
            // Taking [3, 6) out of [0, 10) appends the tail [6, 10) and shortens the original to
            // [0, 3). The loop runs to the old count n, so appended tails aren't visited again.
            rs[tails++] = KavCGuiTextStyleRange_t{end, r.end, r.id};
            r.end = start;
        } else if (r.start < start) {
            r.end = start;
        } else if (r.end > end) {
            // The start moves up to `end` and may now lie beyond that of a following range with
            // another id; the sort below puts it back in order.
            r.start = end;
        } else {
            r.end = r.start;  // emptied: dropped below
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < tails; ++i)
        if (rs[i].start < rs[i].end) rs[kept++] = rs[i];
    // Stable insertion sort: the array is sorted but for the appended tails.
    for (uint32_t i = 1; i < kept; ++i) {
        const KavCGuiTextStyleRange_t v = rs[i];
        uint32_t j = i;
        while (j > 0 && rs[j - 1].start > v.start) {
            rs[j] = rs[j - 1];
            --j;
        }
        rs[j] = v;
    }
    buf->range_count = kept;
    // Otherwise the old value stays. It may be larger than the longest range left, which costs the
    // query a longer scan but loses no range.
    if (kept == 0) buf->longest_range = 0;
    notifyStyles(buf, start, std::min(end, buf->length) - std::min(start, buf->length));
}

uint32_t kav_textbuffer_get_style_ranges(const KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end,
                                         KavCGuiTextStyleRange_t *out, uint32_t max) {
    if (buf == nullptr || out == nullptr || max == 0 || start >= end) return 0;
    // The array is sorted by start, not by end, so the scan has to begin early enough to catch
    // long ranges reaching into the stretch. With start 100 and longest 30 it begins at 70: a
    // range starting at 69 ends by 99 at the latest.
    const uint32_t from = start < buf->longest_range ? 0 : start - buf->longest_range;
    const KavCGuiTextStyleRange_t *r = buf->ranges;
    const KavCGuiTextStyleRange_t *it = std::lower_bound(
        r, r + buf->range_count, from, [](const KavCGuiTextStyleRange_t &x, uint32_t s) { return x.start < s; });
    uint32_t n = 0;
    // Stops quietly after `max` entries, so a result equal to `max` may mean that more ranges
    // overlap.
    for (; it != r + buf->range_count && it->start < end && n < max; ++it)
        if (it->end > start) out[n++] = *it;
    return n;
}

// Returns the start of the match, or kNone, and puts its end in out_pos, which is left untouched
// without a match. The stored text holds no CR, so a needle with CR LF finds nothing.
uint32_t kav_textbuffer_find(const KavCGuiTextBuffer_t *buf, const char *needle, uint32_t from, uint32_t flags,
                             uint32_t *out_pos) {
    if (buf == nullptr || needle == nullptr) return kNone;
    const size_t nl = std::strlen(needle);
    if (nl == 0 || nl > buf->length) return kNone;
    const auto n = static_cast<uint32_t>(nl);
    from = std::min(from, buf->length);
    // Last start at which the needle still fits; the length check above keeps this from wrapping
    // below zero.
    const uint32_t last = buf->length - n;
    const bool wrap = (flags & KAV_TEXTBUFFER_FIND_WRAP) != 0;
    uint32_t found = kNone;
    if ((flags & KAV_TEXTBUFFER_FIND_BACK) == 0) {
        for (uint32_t p = from; p <= last && found == kNone; ++p)
            if (matchAt(buf, p, needle, n, flags)) found = p;
        if (found == kNone && wrap && from > 0) {
            // The second pass covers the starts before `from` that the first pass left out. A
            // match found here may extend across `from`.
            const uint32_t stop = std::min(from - 1, last);
            for (uint32_t p = 0; p <= stop && found == kNone; ++p)
                if (matchAt(buf, p, needle, n, flags)) found = p;
        }
    } else {
        // Matches end at or before `from`; below the needle's length there
        // is no such start (and no wrap-around below 0).
        if (from >= n) {
            // Counts down with the test before the decrement, so that start 0 is tried without the
            // unsigned value wrapping. With from 10 and a 3-byte needle it tries 7 down to 0.
            for (uint32_t p = from - n + 1; p-- > 0 && found == kNone;)
                if (matchAt(buf, p, needle, n, flags)) found = p;
        }
        if (found == kNone && wrap) {
            // The wrapped pass runs from the last possible start down to the first one not yet
            // tried, 8 in that example. If nothing was tried before, it goes down to 0.
            const uint32_t low = from >= n ? from - n + 1 : 0;
            for (uint32_t p = last + 1; p-- > low && found == kNone;)
                if (matchAt(buf, p, needle, n, flags)) found = p;
        }
    }
    if (found != kNone && out_pos != nullptr) *out_pos = found + n;
    return found;
}

// The same pair may be added more than once and is then called once per entry. One added during a
// notification also hears of the change in progress, as the loop reads the count afresh.
bool kav_textbuffer_add_listener(KavCGuiTextBuffer_t *buf, KavCGuiTextListener_t cb, void *user) {
    if (buf == nullptr || cb == nullptr) return false;
    auto *p = static_cast<KavCGuiTextListenerEntry_t *>(kav_mem_realloc(
        buf->listeners, (static_cast<size_t>(buf->listener_count) + 1) * sizeof(KavCGuiTextListenerEntry_t)));
    if (p == nullptr) return false;
    buf->listeners = p;
    p[buf->listener_count++] = KavCGuiTextListenerEntry_t{cb, user};
    return true;
}

void kav_textbuffer_remove_listener(KavCGuiTextBuffer_t *buf, KavCGuiTextListener_t cb, void *user) {
    if (buf == nullptr) return;
    for (uint32_t i = 0; i < buf->listener_count; ++i) {
        // Callback and user pointer must both match, and just the first such entry goes. The rest
        // close up, so the calling order stays the same.
        if (buf->listeners[i].cb == cb && buf->listeners[i].user == user) {
            std::memmove(buf->listeners + i, buf->listeners + i + 1,
                         (buf->listener_count - i - 1) * sizeof(KavCGuiTextListenerEntry_t));
            --buf->listener_count;
            return;
        }
    }
}
