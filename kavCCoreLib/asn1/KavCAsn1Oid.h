// kavCCoreLib/asn1/KavCAsn1Oid.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Object identifiers between dotted decimal text ("1.2.840.113549.1.1.11")
// and the content octets of a DER OBJECT IDENTIFIER (without tag and
// length). Arcs are unsigned 32-bit values; the first two share the first
// subidentifier (40 x first + second), which must fit in 32 bits as well, so
// that whatever is encoded here decodes again.

// KAV_PARAM_ERR for null arguments or text that is not an identifier;
// KAV_MEM_BUFFER_ERR when out_cap is too small (nothing is written beyond it).
kav_c_status_t KavCAsn1Oid_encode(const char *dotted, unsigned char *out, size_t out_cap, size_t *out_len);
// The dotted text, NUL-terminated. KAV_PARAM_ERR for null or empty input, a
// zero capacity or malformed content; KAV_MEM_BUFFER_ERR when the text does
// not fit (a partial text may then be left in out_dotted).
kav_c_status_t KavCAsn1Oid_decode(const unsigned char *der, size_t der_len, char *out_dotted, size_t out_cap);
