// kavCCoreLib/asn1/KavCAsn1_internal.h
#pragma once
// Pieces shared by the DER decoder and encoder: reading one element header
// within a range, and the proleptic Gregorian calendar of the time types.
#include "kavCCoreLib/asn1/KavCAsn1.h"

#include <cstdint>

// Reads the element that starts at data[0] within data[0, len): identifier
// byte (low tag numbers only), a DER minimal definite length of at most 8
// bytes, and content that fits in the range. On success fills tlv and the
// element's total size; KAV_PARAM_ERR otherwise.
kav_c_status_t _kav_asn1_read_element(const uint8_t *data, size_t len, KavCAsn1Tlv_t *tlv, size_t *out_total);

// Days from 1970-01-01 to the given date (month 1..12, any day count).
int64_t _kav_asn1_days_from_civil(int64_t year, unsigned month, unsigned day);
// The date of a day number counted from 1970-01-01.
void _kav_asn1_civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day);
