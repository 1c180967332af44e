// kavCColorManagement/transform/KavCIccTransform.h
#pragma once
#include "kavCColorManagement/lut/KavCIccLut.h"
#include "kavCColorManagement/pcs/KavCIccPcs.h"
#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Transforms between device values and the profile connection space, from a
// profile's lookup table ('A2B0' / 'B2A0') or its matrix/TRC tags, and the
// built-in sRGB. Every PCS value crossing this interface is CIE XYZ relative
// to D50; Lab lives only inside LUT transforms of a Lab-PCS profile.
//
// A transform record is the caller's (usually on the stack): a builder zeroes
// and fills it, KavCIccTransform_destroy empties it. A failed build leaves
// nothing to free. A transform does not refer back to its profile.
typedef struct KavCIccTransform {
    bool isLutBased;
    // Device values the apply functions read (device to PCS) or write (PCS
    // to device): 3 for matrix/TRC, the LUT's device side otherwise.
    uint8_t deviceChannels;
    bool pcsIsLab;
    KavCIccMatrix3_t rgbToXyzD50;  // columns: the red, green, blue colourants
    KavCIccMatrix3_t xyzD50ToRgb;
    KavCIccCurve_t trc[3];  // owned
    KavCIccLut_t lut;       // owned
} KavCIccTransform_t;

// The sRGB colourants adapted to D50, rows X, Y, Z.
inline constexpr KavCIccMatrix3_t SRGB_D50_RGB_TO_XYZ = {
    {{0.436035, 0.385117, 0.143051}, {0.222488, 0.716904, 0.060608}, {0.013916, 0.097061, 0.713913}}};
// The sRGB tone curve as parametric type 3, its parameters rounded to
// s15Fixed16 precision.
inline constexpr double SRGB_TRC_G = 2.399994;
inline constexpr double SRGB_TRC_A = 0.947861;
inline constexpr double SRGB_TRC_B = 0.052139;
inline constexpr double SRGB_TRC_C = 0.077393;
inline constexpr double SRGB_TRC_D = 0.040451;

// From 'A2B0' when present (its LUT must give 3 PCS values), else from the
// matrix/TRC tags. KAV_FORMAT_ERR for a missing or malformed tag, a singular
// colourant matrix or a LUT of the wrong shape; KAV_MEM_ERR from the LUT
// parser. KAV_PARAM_ERR for null pointers.
kav_c_status_t KavCIccTransform_buildDeviceToPcs(const KavCIccProfile_t *profile, KavCIccTransform_t *out_transform);
// From 'B2A0' when present (its LUT must take 3 PCS values), else matrix/TRC.
kav_c_status_t KavCIccTransform_buildPcsToDevice(const KavCIccProfile_t *profile, KavCIccTransform_t *out_transform);
kav_c_status_t KavCIccTransform_buildSrgbDeviceToPcs(KavCIccTransform_t *out_transform);
kav_c_status_t KavCIccTransform_buildSrgbPcsToDevice(KavCIccTransform_t *out_transform);  // the same record
void KavCIccTransform_destroy(KavCIccTransform_t *transform);  // null is ignored

// deviceValues holds deviceChannels values, nominally 0..1 (not clamped
// for matrix/TRC). A result that is not a finite number (a degenerate
// curve, say) fails with KAV_FORMAT_ERR and is not to be used.
kav_c_status_t KavCIccTransform_applyDeviceToPcs(const KavCIccTransform_t *transform, const double *deviceValues,
                                                 KavCIccXyz_t *out_xyz);
// out_deviceValues receives deviceChannels values, not clamped: callers clamp.
kav_c_status_t KavCIccTransform_applyPcsToDevice(const KavCIccTransform_t *transform, const KavCIccXyz_t *xyz,
                                                 double *out_deviceValues);

double KavCIccTransform_evalCurve(const KavCIccCurve_t *curve, double x);
double KavCIccTransform_evalInverseCurve(const KavCIccCurve_t *curve, double y);

// ---- RGBA8 pictures ----
// The colour-managed decoders' per-pixel conversion: R, G, B / 255 through
// src (device to PCS) and dst (PCS to device), each channel 255 v + 0.5
// limited to 0..255; alpha untouched; a pixel whose conversion fails stays
// as it was. Prepared once per pair of transforms (tables of the source's
// curves and of the destination's quantisation steps where the transforms
// allow them), then applied to any number of pixels with the same results
// as the two apply functions pixel by pixel. The transforms must outlive
// the converter, which holds no other resources.
typedef struct KavCIccRgba8Converter {
    const KavCIccTransform_t *src;
    const KavCIccTransform_t *dst;
    bool srcTables;           // src is matrix/TRC: linear values of the 256 codes
    double srcLinear[3][256];
    bool dstSteps;            // dst quantises through monotone curves
    // Per channel: the smallest linear value giving code k + 1, k = 0..254,
    // and for each of 4,096 bins of 0..1 the code at the bin's start.
    double dstStep[3][255];
    uint8_t dstBin[3][4096];
} KavCIccRgba8Converter_t;

// KAV_PARAM_ERR for null pointers or transforms whose device side is not 3 channels.
kav_c_status_t KavCIccTransform_prepareRgba8(const KavCIccTransform_t *src, const KavCIccTransform_t *dst,
                                             KavCIccRgba8Converter_t *out_converter);
// Converts `pixels` RGBA8 pixels in place.
void KavCIccTransform_convertRgba8(const KavCIccRgba8Converter_t *converter, uint8_t *rgba, size_t pixels);
