// kavCColorManagement/pcs/KavCIccPcs.h
#pragma once
#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// Arithmetic of the profile connection space: 3 x 3 matrices, Bradford
// chromatic adaptation and CIE XYZ <-> L*a*b*. Null pointers give
// KAV_PARAM_ERR where a status is returned; the products need valid ones.

typedef struct KavCIccMatrix3 {
    double m[3][3];  // row-major; vectors multiply from the right
} KavCIccMatrix3_t;

typedef struct KavCIccLab {
    double l, a, b;
} KavCIccLab_t;

inline constexpr KavCIccXyz_t KAV_ICC_WHITE_D50 = {0.9642, 1.0, 0.8249};
inline constexpr KavCIccXyz_t KAV_ICC_WHITE_D65 = {0.95047, 1.0, 1.08883};

void KavCIccPcs_matrix3ApplyXyz(const KavCIccMatrix3_t *matrix, const KavCIccXyz_t *xyz, KavCIccXyz_t *out_xyz);
void KavCIccPcs_matrix3Multiply(const KavCIccMatrix3_t *a, const KavCIccMatrix3_t *b, KavCIccMatrix3_t *out);
// KAV_FORMAT_ERR (output untouched) when |determinant| < 1e-12.
kav_c_status_t KavCIccPcs_matrix3Invert(const KavCIccMatrix3_t *matrix, KavCIccMatrix3_t *out_inverse);
// The linear Bradford transform from one white to another.
kav_c_status_t KavCIccPcs_bradfordAdaptationMatrix(const KavCIccXyz_t *srcWhite, const KavCIccXyz_t *dstWhite,
                                                   KavCIccMatrix3_t *out_matrix);
// KAV_PARAM_ERR also for a white with a component that is not above 0.
kav_c_status_t KavCIccPcs_xyzToLab(const KavCIccXyz_t *xyz, const KavCIccXyz_t *whitePoint, KavCIccLab_t *out_lab);
kav_c_status_t KavCIccPcs_labToXyz(const KavCIccLab_t *lab, const KavCIccXyz_t *whitePoint, KavCIccXyz_t *out_xyz);
