// kavCCoreLib/option/KavCHelpFormatter.cpp
#include "kavCCoreLib/option/KavCHelpFormatter.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCString.h"
#include "kavCCoreLib/string/KavCStringBuilder.h"

#include <cstdint>
#include <cstring>

namespace {

bool nonEmpty(const char *s) { return s != nullptr && s[0] != '\0'; }

// The formatter owns the copy. The old text is freed before the new one is copied, so null clears
// the field and a failed copy leaves it null.
void setText(char **field, const char *value) {
    kav_mem_free(*field);
    *field = value != nullptr ? KavCString_dup(value) : nullptr;
}

// The spellings of an option, as they stand before its description. False
// when memory ran out.
bool buildLabel(const KavCOption_t *o, bool unixStyle, KavCStringBuilder_t *sb) {
    // The callers reuse one builder for all labels, so the previous option's text has to go first.
    KavCStringBuilder_clear(sb);
    const bool takesArg = KavCOption_takesArgument(o);
    const bool hasFull = nonEmpty(o->fullName);
    bool ok = true;
    // With short name o, full name output and argument name file, Unix style gives "-ofile,
    // --output=file" when the argument is required and "-o[file], --output[=file]" when it is
    // optional. Windows style gives "/output=file" or "/output[=file]" and leaves the short name
    // out.
    if (unixStyle && nonEmpty(o->shortName)) {
        ok = ok && KavCStringBuilder_appendChar(sb, '-') && KavCStringBuilder_appendCStr(sb, o->shortName);
        if (takesArg) {
            ok = ok && (o->argRequired ? KavCStringBuilder_appendCStr(sb, o->argName)
                                       : KavCStringBuilder_appendChar(sb, '[') &&
                                             KavCStringBuilder_appendCStr(sb, o->argName) &&
                                             KavCStringBuilder_appendChar(sb, ']'));
        }
        if (hasFull) ok = ok && KavCStringBuilder_appendCStr(sb, ", ");
    }
    if (hasFull) {
        ok = ok && KavCStringBuilder_appendCStr(sb, unixStyle ? "--" : "/") &&
             KavCStringBuilder_appendCStr(sb, o->fullName);
        if (takesArg) {
            ok = ok && (o->argRequired ? KavCStringBuilder_appendChar(sb, '=') &&
                                             KavCStringBuilder_appendCStr(sb, o->argName)
                                       : KavCStringBuilder_appendCStr(sb, "[=") &&
                                             KavCStringBuilder_appendCStr(sb, o->argName) &&
                                             KavCStringBuilder_appendChar(sb, ']'));
        }
    }
    return ok;
}

// The widest label plus 2.
int labelColumn(KavCOptionSet_t *options, bool unixStyle) {
    KavCStringBuilder_t *sb = KavCStringBuilder_create();
    size_t widest = 0;
    const int n = KavCOptionSet_count(options);
    // A label that cannot be built does not count towards the maximum. With no options, or no
    // builder, widest stays 0 and the column is 2.
    for (int i = 0; i < n && sb != nullptr; ++i) {
        if (buildLabel(KavCOptionSet_at(options, i), unixStyle, sb) && KavCStringBuilder_length(sb) > widest) {
            widest = KavCStringBuilder_length(sb);
        }
    }
    KavCStringBuilder_destroy(&sb);
    // The clamp comes before the narrowing cast, so adding 2 cannot overflow an int. A widest
    // label of "/output=file" has 12 characters, which gives column 14.
    return widest > static_cast<size_t>(0x7FFFFFFF - 2) ? 0x7FFFFFFF : static_cast<int>(widest) + 2;
}

// Writes to a borrowed stream and tracks the output column while wrapping. text and spaces leave
// col_ alone, so a caller that has already written part of a line must pass the current column to
// wrap.
class Writer {
public:
    Writer(FILE *f, int width) : f_(f), width_(width) {}

    void text(const char *s, size_t n) { std::fwrite(s, 1, n, f_); }
    void text(const char *s) { std::fputs(s, f_); }
    void spaces(int64_t n) {
        for (; n > 0; --n) std::fputc(' ', f_);
    }
    void newline(int indent) {
        std::fputc('\n', f_);
        spaces(indent);
        col_ = indent;
    }

    // Word-wraps `s` starting at `firstColumn`; continuation lines start at
    // `indent`. Words longer than the room on a line are cut into pieces.
    void wrap(const char *s, int64_t firstColumn, int indent) {
        col_ = firstColumn;
        // Room for a word on a continuation line, in bytes. The minimum of 1 matters when the
        // indent reaches the width: with 0 or less, the comparison with len below would never be
        // true and long words would not be cut.
        const int64_t longest = width_ - indent > 1 ? static_cast<int64_t>(width_) - indent : 1;
        const char *word = s;
        int64_t len = 0;
        for (const char *p = s; *p != '\0'; ++p) {
            const char c = *p;
            if (c == ' ') {
                place(word, len, indent);
                // A blank that would fall beyond the right edge is dropped; the next word then
                // starts a new line in place.
                if (col_ < width_) {
                    std::fputc(' ', f_);
                    ++col_;
                }
            } else if (c == '\t') {
                place(word, len, indent);
                // Pads to the next multiple of 4 but not past the width: from column 5 it writes 3
                // blanks, from column 8 it writes 4.
                do {
                    if (col_ >= width_) break;
                    std::fputc(' ', f_);
                    ++col_;
                } while (col_ % 4 != 0);
            } else if (c == '\n') {
                place(word, len, indent);
                newline(indent);
            } else {
                if (len == 0) word = p;
                // With width 10 and indent 4, longest is 6, so an 8-byte word starting at column 4
                // is written as 6 bytes and then 2 on the next line. place sets len to 0, so the
                // next byte starts a new piece.
                if (++len == longest) place(word, len, indent);
                continue;
            }
            len = 0;
        }
        // The text may end without a separator, so its last word can still be pending here.
        place(word, len, indent);
    }

private:
    // Writes the pending word, on a new line if it does not fit, and resets len through the
    // reference. A word that ends exactly at the width stays on the line. With len 0 nothing
    // happens, so a run of blanks causes no line break here.
    void place(const char *word, int64_t &len, int indent) {
        if (len == 0) return;
        if (col_ + len > width_) newline(indent);
        text(word, static_cast<size_t>(len));
        col_ += len;
        len = 0;
    }

    FILE *f_;
    int width_;
    int64_t col_ = 0;
};

}  // namespace

// The option set is borrowed and must outlive the formatter, since format and setAutoIndent read
// it again. The indent comes from the options present now; adding options later does not move it.
KavCHelpFormatter_t *KavCHelpFormatter_create(KavCOptionSet_t *options) {
    if (options == nullptr) return nullptr;
    KavCHelpFormatter_t *f = static_cast<KavCHelpFormatter_t *>(kav_mem_alloc(sizeof(KavCHelpFormatter_t)));
    if (f == nullptr) return nullptr;
    // Zeroing leaves the four texts null, which format treats as not set.
    std::memset(static_cast<void *>(f), 0, sizeof *f);
    f->options = options;
    f->width = 78;
    f->unixStyle = false;
    f->indent = labelColumn(options, false);
    return f;
}

// Frees the texts and the formatter itself, but not the borrowed option set.
void KavCHelpFormatter_destroy(KavCHelpFormatter_t *f) {
    if (f == nullptr) return;
    kav_mem_free(f->command);
    kav_mem_free(f->usage);
    kav_mem_free(f->header);
    kav_mem_free(f->footer);
    kav_mem_free(f);
}

void KavCHelpFormatter_setCommand(KavCHelpFormatter_t *f, const char *t) {
    if (f != nullptr) setText(&f->command, t);
}
void KavCHelpFormatter_setUsage(KavCHelpFormatter_t *f, const char *t) {
    if (f != nullptr) setText(&f->usage, t);
}
void KavCHelpFormatter_setHeader(KavCHelpFormatter_t *f, const char *t) {
    if (f != nullptr) setText(&f->header, t);
}
void KavCHelpFormatter_setFooter(KavCHelpFormatter_t *f, const char *t) {
    if (f != nullptr) setText(&f->footer, t);
}
// The text getters return the formatter's own string, which is valid until that text is set again
// or the formatter is destroyed.
const char *KavCHelpFormatter_getCommand(const KavCHelpFormatter_t *f) { return f != nullptr ? f->command : nullptr; }
const char *KavCHelpFormatter_getUsage(const KavCHelpFormatter_t *f) { return f != nullptr ? f->usage : nullptr; }
const char *KavCHelpFormatter_getHeader(const KavCHelpFormatter_t *f) { return f != nullptr ? f->header : nullptr; }
const char *KavCHelpFormatter_getFooter(const KavCHelpFormatter_t *f) { return f != nullptr ? f->footer : nullptr; }

// A width of 0 or less is ignored without a report. The indent is not adjusted, so it can end up
// at or beyond a smaller width; wrap copes with that through its minimum word length of 1.
void KavCHelpFormatter_setWidth(KavCHelpFormatter_t *f, int width) {
    if (f != nullptr && width > 0) f->width = width;
}
int KavCHelpFormatter_getWidth(const KavCHelpFormatter_t *f) { return f != nullptr ? f->width : 0; }

// The limit is the width in force at this call, so set the width before the indent.
void KavCHelpFormatter_setIndent(KavCHelpFormatter_t *f, int indent) {
    if (f != nullptr && indent >= 0 && indent < f->width) f->indent = indent;
}
int KavCHelpFormatter_getIndent(const KavCHelpFormatter_t *f) { return f != nullptr ? f->indent : 0; }

void KavCHelpFormatter_setAutoIndent(KavCHelpFormatter_t *f) {
    if (f != nullptr) f->indent = labelColumn(f->options, f->unixStyle);
}

// Only the labels change at once. If "/output=file" gave indent 14, the Unix label "-ofile,
// --output=file" needs column 23, so format puts the descriptions below the labels until the
// indent is raised.
void KavCHelpFormatter_setUnixStyle(KavCHelpFormatter_t *f, bool unixStyle) {
    if (f != nullptr) f->unixStyle = unixStyle;
}
bool KavCHelpFormatter_isUnixStyle(const KavCHelpFormatter_t *f) { return f != nullptr && f->unixStyle; }

void KavCHelpFormatter_format(const KavCHelpFormatter_t *f, FILE *stream) {
    if (f == nullptr || stream == nullptr) return;
    Writer w(stream, f->width);
    const char *command = f->command != nullptr ? f->command : "";
    w.text("usage: ");
    w.text(command);
    if (f->usage != nullptr) {
        const size_t len = std::strlen(command);
        const int column = len >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len) + 1;
        w.text(" ");
        w.wrap(f->usage, column, column);
    }
    w.text("\n");
    if (f->header != nullptr) {
        w.wrap(f->header, 0, 0);
        w.text("\n\n");
    }

    // Measured again on each call, so it follows the current style and options, while the indent
    // keeps its stored value.
    const int optWidth = labelColumn(f->options, f->unixStyle);
    KavCStringBuilder_t *label = KavCStringBuilder_create();
    const int n = KavCOptionSet_count(f->options);
    for (int i = 0; i < n && label != nullptr; ++i) {
        const KavCOption_t *o = KavCOptionSet_at(f->options, i);
        // Without memory for a label the remaining options are left out, but the footer is still
        // written.
        if (!buildLabel(o, f->unixStyle, label)) break;
        const size_t len = KavCStringBuilder_length(label);
        w.text(KavCStringBuilder_cStr(label), len);
        w.spaces(static_cast<int64_t>(optWidth) - static_cast<int64_t>(len));
        const char *description = o->description != nullptr ? o->description : "";
        // If the label column lies beyond the indent, the description starts on its own line at
        // the indent. Otherwise it follows the label at optWidth, and just its continuation lines
        // use the indent.
        if (optWidth > f->indent) {
            w.newline(f->indent);
            w.wrap(description, f->indent, f->indent);
        } else {
            w.wrap(description, optWidth, f->indent);
        }
        w.text("\n");
    }
    KavCStringBuilder_destroy(&label);

    // The output so far ends with a line break, so the one written here leaves a blank line before
    // the footer.
    if (f->footer != nullptr) {
        w.text("\n");
        w.wrap(f->footer, 0, 0);
        w.text("\n");
    }
}
