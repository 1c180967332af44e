// kavCCoreLib/sec/certificate/x509/KavCX509_internal.h
#pragma once
// Name handling shared by the certificate decoder and the revocation lists.
// The decoder's source defines these; the name record is only named here,
// so this header needs nothing of the decoder's and the two do not include
// each other.
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

typedef struct KavCCertSubject KavCCertSubject_t;  // kavCCoreLib/sec/certificate/x509/KavCX509Decoder.h

// A NUL-terminated heap copy of len bytes (kav_mem_free), null on failure.
char *_kav_x509_strndup(const uint8_t *bytes, size_t len);
// Decodes a whole Name element (identifier, length, content) into out, which
// is zeroed first and left zeroed on failure. KAV_PARAM_ERR for a malformed
// Name or a value holding a NUL byte, KAV_MEM_ERR when memory runs out.
kav_c_status_t _kav_x509_parse_name(const uint8_t *name_der, size_t name_der_len, KavCCertSubject_t *out);
// Deep copy; the partial copy is freed on failure (KAV_MEM_ERR).
kav_c_status_t _kav_x509_copy_subject(const KavCCertSubject_t *src, KavCCertSubject_t *dst);
// The extnValue content of the extension `oid` in a TBSCertificate element:
// KAV_OK, KAV_NONEXIST_ERR when the certificate has no such extension,
// KAV_PARAM_ERR when the element cannot be read.
kav_c_status_t _kav_x509_find_extension(const uint8_t *tbs_der, size_t tbs_der_len, const char *oid,
                                        const uint8_t **out_value, size_t *out_value_len);
