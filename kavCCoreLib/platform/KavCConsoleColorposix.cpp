// kavCCoreLib/platform/KavCConsoleColorposix.cpp
#include "kavCCoreLib/platform/KavCConsoleColor.h"

#include <stdlib.h>
#include <unistd.h>

// A terminal takes ANSI sequences as they are; there is no mode to switch.
bool _KavCConsoleColor_probe(int fd) { return isatty(fd) == 1; }

bool _KavCConsoleColor_readNoColor(void) {
    const char *v = getenv("NO_COLOR");
    return v != nullptr && v[0] != '\0';
}
