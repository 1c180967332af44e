// kavCMath/precise/KavCPrecise.h
#pragma once
#include <cstdint>

// The libraries' own elementary functions, so that colour computations give
// the same bits on every platform whatever its runtime library: only IEEE
// 754 double arithmetic with round-to-nearest (no FMA, no transcendental
// instructions), double-double error terms where accuracy needs them. The
// transcendental functions stay within one unit in the last place of the
// exact result. Pure, reentrant, allocation-free.

double KavCPrecise_expF64(double x);
double KavCPrecise_exp2F64(double x);
double KavCPrecise_logF64(double x);
double KavCPrecise_log2F64(double x);
double KavCPrecise_log10F64(double x);  // exact integers for exact powers of ten up to 1e22
void KavCPrecise_sinCosF64(double x, double *out_sin, double *out_cos);  // either output may be null
double KavCPrecise_sinF64(double x);
double KavCPrecise_cosF64(double x);
double KavCPrecise_tanF64(double x);
double KavCPrecise_atanF64(double x);
double KavCPrecise_atan2F64(double y, double x);
double KavCPrecise_asinF64(double x);
double KavCPrecise_acosF64(double x);
// The special values of IEEE 754-2008 pow; overflow and underflow keep the
// sign of a negative base raised to an odd integer.
double KavCPrecise_powF64(double x, double y);
double KavCPrecise_cbrtF64(double x);
double KavCPrecise_fabsF64(double x);
double KavCPrecise_sqrtF64(double x);
double KavCPrecise_truncF64(double x);
double KavCPrecise_floorF64(double x);
double KavCPrecise_ceilF64(double x);
double KavCPrecise_roundF64(double x);  // half away from zero
// In the current rounding mode (half to even by default); NaN and values
// outside the 64-bit range give INT64_MIN.
int64_t KavCPrecise_lrintF64(double x);

float KavCPrecise_fabsF32(float x);
float KavCPrecise_sqrtF32(float x);
int64_t KavCPrecise_lrintF32(float x);
float KavCPrecise_sinF32(float x);
float KavCPrecise_cosF32(float x);
float KavCPrecise_tanF32(float x);
float KavCPrecise_expF32(float x);
float KavCPrecise_exp2F32(float x);
float KavCPrecise_logF32(float x);
float KavCPrecise_log2F32(float x);
float KavCPrecise_log10F32(float x);
float KavCPrecise_powF32(float x, float y);
float KavCPrecise_atanF32(float x);
float KavCPrecise_atan2F32(float y, float x);
float KavCPrecise_cbrtF32(float x);
float KavCPrecise_asinF32(float x);
float KavCPrecise_acosF32(float x);
