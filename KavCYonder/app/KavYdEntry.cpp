// KavCYonder/app/KavYdEntry.cpp
// dizureruz.exe's entry point; only the program compiles it.
#include "KavCYonder/app/KavYdMain.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char **argv) {
    const int code = kav_yd_main(argc, argv);
#ifdef _WIN32
    // Everything the viewer keeps is written and its threads have ended by
    // now. What an ordinary exit would still do is the libraries' own
    // teardown, the graphics stack's above all: on a loaded machine that ran
    // under wine past the time an ending process is granted, and the process
    // was killed, its exit code lost. Ending here skips it.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}
