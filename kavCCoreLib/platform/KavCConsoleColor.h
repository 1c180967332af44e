// kavCCoreLib/platform/KavCConsoleColor.h
#pragma once
#include <cstdarg>
#include <cstddef>

// Whether console output may carry ANSI colour, and the colour sequences.
// In AUTO mode colours are off when NO_COLOR is set to a non-empty value
// (read once per process), else on when the descriptor is a console that
// takes virtual-terminal sequences (switched on where possible).

typedef enum kav_console_color_mode_e {
    KAV_CONSOLE_COLOR_MODE_AUTO = 0,
    KAV_CONSOLE_COLOR_MODE_ALWAYS = 1,
    KAV_CONSOLE_COLOR_MODE_NEVER = 2,
} kav_console_color_mode_t;

typedef enum kav_console_color_e {
    KAV_CONSOLE_COLOR_DEFAULT = 0,
    KAV_CONSOLE_COLOR_BLACK = 1,
    KAV_CONSOLE_COLOR_RED = 2,
    KAV_CONSOLE_COLOR_GREEN = 3,
    KAV_CONSOLE_COLOR_YELLOW = 4,
    KAV_CONSOLE_COLOR_BLUE = 5,
    KAV_CONSOLE_COLOR_MAGENTA = 6,
    KAV_CONSOLE_COLOR_CYAN = 7,
    KAV_CONSOLE_COLOR_WHITE = 8,
    KAV_CONSOLE_COLOR_BRIGHT_BLACK = 9,
    KAV_CONSOLE_COLOR_BRIGHT_RED = 10,
    KAV_CONSOLE_COLOR_BRIGHT_GREEN = 11,
    KAV_CONSOLE_COLOR_BRIGHT_YELLOW = 12,
    KAV_CONSOLE_COLOR_BRIGHT_BLUE = 13,
    KAV_CONSOLE_COLOR_BRIGHT_MAGENTA = 14,
    KAV_CONSOLE_COLOR_BRIGHT_CYAN = 15,
    KAV_CONSOLE_COLOR_BRIGHT_WHITE = 16,
    KAV_CONSOLE_COLOR_COUNT = 17,  // any value above 16 means no colour
} kav_console_color_t;

typedef enum kav_console_style_e {
    KAV_CONSOLE_STYLE_NONE = 0,
    KAV_CONSOLE_STYLE_BOLD = 1,
    KAV_CONSOLE_STYLE_DIM = 2,
    KAV_CONSOLE_STYLE_ITALIC = 4,
    KAV_CONSOLE_STYLE_UNDERLINE = 8,
    KAV_CONSOLE_STYLE_REVERSE = 16,
} kav_console_style_t;

void KavCConsoleColor_setMode(kav_console_color_mode_t mode);  // values above 2 ignored
kav_console_color_mode_t KavCConsoleColor_getMode(void);
int KavCConsoleColor_parseMode(const char *text, kav_console_color_mode_t *out_mode);  // 0, 9 unknown, 8 null
const char *KavCConsoleColor_modeName(kav_console_color_mode_t mode);
bool KavCConsoleColor_isEnabledFor(int fd);
bool KavCConsoleColor_platformSupports(int fd);

// The SGR sequence for a colour and styles; its length, or 0 (and an empty
// string where the buffer allows) when colours are off for fd, there is
// nothing to set or it does not fit with its NUL.
size_t KavCConsoleColor_sequence(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg,
                                 unsigned style);
const char *KavCConsoleColor_resetSequence(int fd);

// Buffer size (NUL included) the coloured text needs; 0 for a null format or
// a formatting error.
size_t KavCConsoleColor_measure(int fd, kav_console_color_t fg, unsigned style, const char *format,
                                va_list vargs);
// Formats the text behind the sequence and puts the reset ahead of up to four
// trailing line breaks, so a colour never runs onto the next line. Returns
// the bytes stored (without NUL), or -1.
int KavCConsoleColor_vsnprintf(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg, unsigned style,
                               const char *format, va_list vargs);
int KavCConsoleColor_snprintf(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg, unsigned style,
                              const char *format, ...);

// Platform members (KavCConsoleColorWin.cpp / KavCConsoleColorposix.cpp).
bool _KavCConsoleColor_probe(int fd);
bool _KavCConsoleColor_readNoColor(void);  // NO_COLOR set and non-empty
// Forgets the cached NO_COLOR reading and probes (tests change both).
void _KavCConsoleColor_resetCaches(void);
