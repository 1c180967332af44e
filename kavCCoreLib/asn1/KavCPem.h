// kavCCoreLib/asn1/KavCPem.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// PEM armour: "-----BEGIN <label>-----", Base64 lines of 64 characters and
// "-----END <label>-----", each line ended by a single line feed. Labels
// follow RFC 7468 and are not empty: printable characters, single "-" or
// space between them; the writer refuses others with KAV_PARAM_ERR, the
// reader with KAV_PEM_FORMAT_ERR.

// A new block (not NUL-terminated) of exactly *out_pem_len bytes; the caller
// frees it with kav_mem_free.
kav_c_status_t KavCPem_encode(const char *label, const uint8_t *der, size_t der_len, uint8_t **out_pem,
                              size_t *out_pem_len);
// The first block of a text: its label (NUL-terminated) and its DER in a new
// buffer (null with length 0 for an empty body). Text before the block and
// after its end line is ignored; blanks, tabs and line ends inside the body
// are skipped, anything else must be Base64. KAV_PEM_FORMAT_ERR for anything
// malformed, KAV_MEM_BUFFER_ERR when the label does not fit.
kav_c_status_t KavCPem_decode(const uint8_t *pem, size_t pem_len, char *out_label, size_t out_label_cap,
                              uint8_t **out_der, size_t *out_der_len);
