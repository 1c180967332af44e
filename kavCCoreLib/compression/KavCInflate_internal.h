// kavCCoreLib/compression/KavCInflate_internal.h
#pragma once
// The sizes of inflate's two-level decoding tables: the largest table its
// builder can make for any code the decoder accepts (every code that is not
// over-subscribed, incomplete ones included, with as many symbols as the
// block headers can declare), as tools/inflate_table_bounds.py counts them.
// Change a root size and the static_asserts beside the tables ask for a
// recount.
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

enum : uint32_t {
    KAV_INFLATE_LIT_ROOT_BITS = 11,
    KAV_INFLATE_DIST_ROOT_BITS = 8,
    KAV_INFLATE_CL_ROOT_BITS = 7,
    // 288 literal/length symbols, codes up to 15 bits.
    KAV_INFLATE_LIT_TABLE_ENTRIES = 2362,
    // 32 distance symbols, codes up to 15 bits.
    KAV_INFLATE_DIST_TABLE_ENTRIES = 534,
    // 19 code-length symbols, codes up to 7 bits: the root table alone.
    KAV_INFLATE_CL_TABLE_ENTRIES = 128,
};

#if defined(KAV_TEST_HOOKS)
// Which of the decoder's tables a code is built into.
typedef enum KavCInflateTableKind {
    KAV_INFLATE_TABLE_LIT,
    KAV_INFLATE_TABLE_DIST,
    KAV_INFLATE_TABLE_CL,
} KavCInflateTableKind_t;
// Builds the table the decoder would build from these code lengths into
// `table` (as many entries as the kind's KAV_INFLATE_*_TABLE_ENTRIES) and
// tells how many entries it used; the status of the decoder's build.
kav_c_status_t _kav_inflate_build_table(const uint8_t *lengths, uint32_t n, KavCInflateTableKind_t kind,
                                        uint32_t *table, uint32_t *out_used);
#endif
