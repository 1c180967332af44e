// kavCCoreLib/asserts/KavCRequire.h
#pragma once
#include <cassert>
#include <cstdlib>

// A precondition whose failure ends the program in every build: through the
// C runtime's assertion where it is compiled in (its message names the
// condition), else by abort. For caller errors that no status can report,
// such as an index outside a list or a null where a text is required.
#define KAV_REQUIRE(cond)   \
    do {                    \
        if (!(cond)) {      \
            assert(cond);   \
            std::abort();   \
        }                   \
    } while (0)
