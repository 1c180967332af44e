// kavCCoreLib/sec/certificate/KavCCertIssuer_internal.h
#pragma once
#include <cstdint>

// The validity an issue at `now` gets (64-bit, capped at 9999-12-31T23:59:59Z).
int64_t _kav_cert_not_after(int64_t now, uint32_t validity_days);
