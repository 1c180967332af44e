// tests/kavCGui/device/KavCDriverDirectX_test.cpp
// The driver's portable rules, on both builds.
#include "kavCGui/device/driver/KavCDriverDirectX.h"

#include "KavTestSupport.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <string>

namespace {

// Feeds literal texts straight to three rules: parsing a window size, cutting a title to a buffer,
// and choosing the UI scale. No window is opened and no environment variable is read here.
TEST(KavCDriverDirectX, SizeVariablesOutsideOneTo16384OrNotNumbersCountAsUnset) {
    struct Case {
        const char *text;
        int32_t size;
    };
    const Case cases[] = {
        {nullptr, 0},  {"", 0},        {"0", 0},          {"1", 1},      {"1280", 1280}, {"16384", 16384},
        {"16385", 0},  {"-5", 0},      {"99999999999", 0}, {"12px", 0},   {" 640", 0},    {"0x100", 0},
        {"+640", 0},   {"00640", 640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(unset)");
        EXPECT_EQ(_directx_size_from_env(c.text), c.size);
    }
}

TEST(KavCDriverDirectX, TitleIsCutAtACodePointBoundary) {
    // Eight bytes hold 7 of text and the terminator. After "abcde" the letter would need bytes 6
    // to 8, so it is dropped whole; after "abcd" it ends exactly at byte 7 and only the "!" is
    // lost.
    char out[8];
    // "abcde" and a 3-byte letter (U+20AC) straddling the 7-byte limit.
    _directx_copy_title(out, sizeof out, "abcde\xE2\x82\xAC");
    EXPECT_STREQ(out, "abcde");
    _directx_copy_title(out, sizeof out, "abcd\xE2\x82\xAC!");
    EXPECT_STREQ(out, "abcd\xE2\x82\xAC");
    _directx_copy_title(out, sizeof out, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");  // two emoji, the second cut
    EXPECT_STREQ(out, "\xF0\x9F\x98\x80");
    _directx_copy_title(out, sizeof out, "short");
    EXPECT_STREQ(out, "short");
    _directx_copy_title(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    std::string longTitle(300, 'x');
    char big[256];
    _directx_copy_title(big, sizeof big, longTitle.c_str());
    EXPECT_EQ(std::string(big), std::string(255, 'x'));
}

TEST(KavCDriverDirectX, UiScaleFromTheVariableElseFromTheDpi) {
    // The scale counts in 256ths: 1.5 gives 384. 0.5 and 4 are still accepted, while 0.4, 7, empty
    // and null fall back to dpi * 256 / 96, so 120 dpi gives 320.
    EXPECT_EQ(_kav_video_ui_scale("1.5", 96), 384u);
    EXPECT_EQ(_kav_video_ui_scale("7", 96), 256u);
    EXPECT_EQ(_kav_video_ui_scale("7", 144), 384u);
    EXPECT_EQ(_kav_video_ui_scale("0.4", 96), 256u);
    EXPECT_EQ(_kav_video_ui_scale("", 120), 320u);
    EXPECT_EQ(_kav_video_ui_scale(nullptr, 96), 256u);
    EXPECT_EQ(_kav_video_ui_scale("0.5", 96), 128u);
    EXPECT_EQ(_kav_video_ui_scale("4", 96), 1024u);
}

}  // namespace
