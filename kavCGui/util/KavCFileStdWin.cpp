// kavCGui/util/KavCFileStdWin.cpp
#include "kavCGui/util/KavCFileStd_internal.h"

#include "kavCCoreLib/string/KavCFormat.h"

namespace {
bool isDriveStart(const char *s) {
    const char c = s[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && s[1] == ':';
}
}  // namespace

bool kav_fs_std_full_path(const char *rest, char *out, size_t cap) {
    // "/D:/img.bin" reaches the driver as "D:/img.bin": a leading '/' would
    // name no file.
    const int n = isDriveStart(rest) ? kav_snprintf(out, cap, "%s", rest) : kav_snprintf(out, cap, "/%s", rest);
    return n >= 0 && static_cast<size_t>(n) < cap;
}

char kav_fs_std_separator(void) { return '\\'; }
