// kavCColorManagement/pcs/KavCIccPcs.cpp
#include "kavCColorManagement/pcs/KavCIccPcs.h"

#include "kavCMath/precise/KavCPrecise.h"

namespace {

// Stored, not computed, so that every platform adapts with the same numbers.
constexpr KavCIccMatrix3_t kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367},
                                         {0.0389, -0.0685, 1.0296}}};
// Rounded to seven decimals, so its product with kBradford is the unit matrix just to about that
// precision: adapting a white to itself gives nearly, not exactly, the identity.
constexpr KavCIccMatrix3_t kBradfordInv = {{{0.9869929, -0.1470543, 0.1599627}, {0.4323053, 0.5183603, 0.0492912},
                                            {-0.0085287, 0.0400428, 0.9684867}}};

// The two constants fit together: kKappa * kEpsilon is 8, so at t = kEpsilon the straight line in
// labF gives (8 + 16) / 116 = 6/29, which is also the cube root of kEpsilon. Changing one alone
// opens a jump in the curve.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// The components become divisors in xyzToLab. A NaN component fails its comparison and is refused
// like zero.
bool whiteUsable(const KavCIccXyz_t *w) { return w->x > 0 && w->y > 0 && w->z > 0; }

double labF(double t) { return t > kEpsilon ? KavCPrecise_cbrtF64(t) : (kKappa * t + 16.0) / 116.0; }

}  // namespace

void KavCIccPcs_matrix3ApplyXyz(const KavCIccMatrix3_t *matrix, const KavCIccXyz_t *xyz, KavCIccXyz_t *out_xyz) {
    const double (*m)[3] = matrix->m;
    // The input is copied first, so out_xyz may be the same record as xyz.
    const KavCIccXyz_t v = *xyz;
    out_xyz->x = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z;
    out_xyz->y = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z;
    out_xyz->z = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z;
}

void KavCIccPcs_matrix3Multiply(const KavCIccMatrix3_t *a, const KavCIccMatrix3_t *b, KavCIccMatrix3_t *out) {
    KavCIccMatrix3_t r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
    *out = r;  // out may be a or b
}

kav_c_status_t KavCIccPcs_matrix3Invert(const KavCIccMatrix3_t *matrix, KavCIccMatrix3_t *out_inverse) {
    if (matrix == nullptr || out_inverse == nullptr) return KAV_PARAM_ERR;
    const double (*m)[3] = matrix->m;
    // The cofactors of the first row serve twice: they give the determinant and, scaled by 1 /
    // det, the first column of the inverse.
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // NaN fails this test too: a matrix of non-numbers has no inverse.
    if (!(KavCPrecise_fabsF64(det) >= 1e-12)) return KAV_FORMAT_ERR;
    const double k = 1.0 / det;
    // Built aside, so out_inverse may be the input matrix itself.
    KavCIccMatrix3_t r;
    r.m[0][0] = c00 * k;
    r.m[1][0] = c01 * k;
    r.m[2][0] = c02 * k;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
    *out_inverse = r;
    return KAV_OK;
}

kav_c_status_t KavCIccPcs_bradfordAdaptationMatrix(const KavCIccXyz_t *srcWhite, const KavCIccXyz_t *dstWhite,
                                                   KavCIccMatrix3_t *out_matrix) {
    if (srcWhite == nullptr || dstWhite == nullptr || out_matrix == nullptr) return KAV_PARAM_ERR;
    KavCIccXyz_t s, d;
    KavCIccPcs_matrix3ApplyXyz(&kBradford, srcWhite, &s);
    KavCIccPcs_matrix3ApplyXyz(&kBradford, dstWhite, &d);
    // Each diagonal entry is the ratio of target to source white in Bradford space, so the scaling
    // moves the source white onto the target white.
    KavCIccMatrix3_t diag = {{{d.x / s.x, 0, 0}, {0, d.y / s.y, 0}, {0, 0, d.z / s.z}}};
    KavCIccMatrix3_t r;
    KavCIccPcs_matrix3Multiply(&kBradfordInv, &diag, &r);
    // Vectors multiply from the right, so the product reads backwards: kBradford first, then the
    // scaling, then the way back to XYZ.
    KavCIccPcs_matrix3Multiply(&r, &kBradford, &r);
    *out_matrix = r;
    return KAV_OK;
}

kav_c_status_t KavCIccPcs_xyzToLab(const KavCIccXyz_t *xyz, const KavCIccXyz_t *whitePoint, KavCIccLab_t *out_lab) {
    if (xyz == nullptr || whitePoint == nullptr || out_lab == nullptr) return KAV_PARAM_ERR;
    if (!whiteUsable(whitePoint)) return KAV_PARAM_ERR;
    const double fx = labF(xyz->x / whitePoint->x);
    const double fy = labF(xyz->y / whitePoint->y);
    const double fz = labF(xyz->z / whitePoint->z);
    // For the white itself fx, fy and fz are 1, which gives L* 100 and a* = b* = 0.
    out_lab->l = 116.0 * fy - 16.0;
    out_lab->a = 500.0 * (fx - fy);
    out_lab->b = 200.0 * (fy - fz);
    return KAV_OK;
}

kav_c_status_t KavCIccPcs_labToXyz(const KavCIccLab_t *lab, const KavCIccXyz_t *whitePoint, KavCIccXyz_t *out_xyz) {
    if (lab == nullptr || whitePoint == nullptr || out_xyz == nullptr) return KAV_PARAM_ERR;
    if (!whiteUsable(whitePoint)) return KAV_PARAM_ERR;
    const double fy = (lab->l + 16.0) / 116.0;
    const double fx = fy + lab->a / 500.0;
    const double fz = fy - lab->b / 200.0;
    const double fx3 = fx * fx * fx;
    const double fz3 = fz * fz * fz;
    // The cube undoes the cube root in labF; at or below kEpsilon the straight line is solved for
    // t instead.
    out_xyz->x = whitePoint->x * (fx3 > kEpsilon ? fx3 : (116.0 * fx - 16.0) / kKappa);
    // L* 8 is where y over the white is kEpsilon, so this picks the same branch as labF. L* 50
    // gives fy = 66 / 116 and a ratio of about 0.184; L* 8 gives 8 / kKappa, about 0.00886.
    out_xyz->y = whitePoint->y * (lab->l > 8.0 ? fy * fy * fy : lab->l / kKappa);
    out_xyz->z = whitePoint->z * (fz3 > kEpsilon ? fz3 : (116.0 * fz - 16.0) / kKappa);
    return KAV_OK;
}
