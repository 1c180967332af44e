// kavCGui/util/KavCFileStdposix.cpp
#include "kavCGui/util/KavCFileStd_internal.h"

#include "kavCCoreLib/string/KavCFormat.h"

bool kav_fs_std_full_path(const char *rest, char *out, size_t cap) {
    const int n = kav_snprintf(out, cap, "/%s", rest);
    // A length equal to `cap` leaves no room for the terminator, so it counts as not fitting.
    return n >= 0 && static_cast<size_t>(n) < cap;
}

char kav_fs_std_separator(void) { return '/'; }
