// kavCCoreLib/configuration/KavCConfigurationPath_internal.h
#pragma once
#include <cstddef>
#include <cstring>

// Walks the "."-separated segments of a configuration key without copying:
// each call gives the next segment (which may be empty) and whether it is
// the last one.
struct KavCConfigPathCursor {
    const char *pos;
    bool done;
};

inline KavCConfigPathCursor kavConfigPath_begin(const char *key) { return {key, *key == '\0'}; }

inline bool kavConfigPath_next(KavCConfigPathCursor *c, const char **out_seg, size_t *out_len, bool *out_last) {
    if (c->done) return false;
    const char *dot = std::strchr(c->pos, '.');
    *out_seg = c->pos;
    if (dot == nullptr) {
        *out_len = std::strlen(c->pos);
        *out_last = true;
        c->done = true;
    } else {
        *out_len = static_cast<size_t>(dot - c->pos);
        *out_last = false;
        c->pos = dot + 1;
    }
    return true;
}
