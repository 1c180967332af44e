// tests/kavCColorManagement/pcs/KavCIccPcs_test.cpp
// The PCS maths against python3 and the CIE formulas (made at build time):
// Bradford between six whites, Lab both ways, matrix inversion.
#include "kavCColorManagement/pcs/KavCIccPcs.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

double num(const std::string &s) { return std::stod(s); }

// The bound is relative for wanted values above 1 and absolute below. With rel 1e-12, a wanted 50
// allows 5e-11, while a wanted 0.001 or 0 still allows 1e-12. Without the floor of 1, a wanted 0
// would demand an exact match.
void expectClose(double got, double want, double rel, const char *what) {
    EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace

TEST(KavCIccPcs, BradfordAgainstPython) {
    // In each row c[1] to c[3] are the source white, c[4] to c[6] the destination white and c[7]
    // to c[15] the matrix, row by row.
    const auto cases = kavtest::oracleCases("icc_bradford", 16, 36);
    for (const auto &c : cases) {
        const KavCIccXyz_t src = {num(c[1]), num(c[2]), num(c[3])}, dst = {num(c[4]), num(c[5]), num(c[6])};
        KavCIccMatrix3_t m;
        ASSERT_EQ(KavCIccPcs_bradfordAdaptationMatrix(&src, &dst, &m), KAV_OK);
        // The stored inverse has seven decimals: the products agree to about 1e-7.
        for (int i = 0; i < 9; ++i) expectClose(m.m[i / 3][i % 3], num(c[7 + static_cast<size_t>(i)]), 3e-7, "entry");
        // The source white lands on the destination white.
        KavCIccXyz_t w;
        KavCIccPcs_matrix3ApplyXyz(&m, &src, &w);
        expectClose(w.x, dst.x, 1e-6, "x");
        expectClose(w.y, dst.y, 1e-6, "y");
        expectClose(w.z, dst.z, 1e-6, "z");
        // Equal whites, compared as text on X and Z, must give the identity. i % 4 == 0 picks
        // entries 0, 4 and 8, the diagonal.
        if (c[1] == c[4] && c[3] == c[6]) {
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i / 3][i % 3], i % 4 == 0 ? 1.0 : 0.0, 1e-6);
        }
    }
    KavCIccMatrix3_t m;
    EXPECT_EQ(KavCIccPcs_bradfordAdaptationMatrix(nullptr, &KAV_ICC_WHITE_D50, &m), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccPcs_bradfordAdaptationMatrix(&KAV_ICC_WHITE_D50, &KAV_ICC_WHITE_D65, nullptr), KAV_PARAM_ERR);
}

TEST(KavCIccPcs, LabAgainstTheCieFormulas) {
    size_t labs = 0, xyzs = 0;
    for (const auto &c : kavtest::oracleCases("icc_lab", 10, 500)) {
        const KavCIccXyz_t w = {num(c[4]), num(c[5]), num(c[6])};
        // Either way c[1] to c[3] are the input, c[4] to c[6] the white and c[7] to c[9] the
        // result; c[0] only picks the direction.
        if (c[0] == "lab") {
            ++labs;
            const KavCIccXyz_t xyz = {num(c[1]), num(c[2]), num(c[3])};
            KavCIccLab_t lab;
            ASSERT_EQ(KavCIccPcs_xyzToLab(&xyz, &w, &lab), KAV_OK);
            expectClose(lab.l, num(c[7]), 1e-12, "L");
            expectClose(lab.a, num(c[8]), 1e-11, "a");
            expectClose(lab.b, num(c[9]), 1e-11, "b");
            KavCIccXyz_t back;
            // The way back starts from the computed Lab, not the row's, so it checks that the two
            // functions undo each other.
            ASSERT_EQ(KavCIccPcs_labToXyz(&lab, &w, &back), KAV_OK);
            expectClose(back.x, xyz.x, 1e-12, "x round trip");
            expectClose(back.y, xyz.y, 1e-12, "y round trip");
            expectClose(back.z, xyz.z, 1e-12, "z round trip");
        } else {
            ++xyzs;
            const KavCIccLab_t lab = {num(c[1]), num(c[2]), num(c[3])};
            KavCIccXyz_t xyz;
            ASSERT_EQ(KavCIccPcs_labToXyz(&lab, &w, &xyz), KAV_OK);
            expectClose(xyz.x, num(c[7]), 1e-12, "X");
            expectClose(xyz.y, num(c[8]), 1e-12, "Y");
            expectClose(xyz.z, num(c[9]), 1e-12, "Z");
        }
    }
    // Any c[0] other than "lab" takes the second branch, so both counts are needed to show that
    // each direction really ran.
    EXPECT_GE(labs, 250u);
    EXPECT_GE(xyzs, 250u);
}

TEST(KavCIccPcs, LabEdges) {
    KavCIccLab_t lab;
    ASSERT_EQ(KavCIccPcs_xyzToLab(&KAV_ICC_WHITE_D50, &KAV_ICC_WHITE_D50, &lab), KAV_OK);
    EXPECT_NEAR(lab.l, 100.0, 1e-12);
    EXPECT_NEAR(lab.a, 0.0, 1e-12);
    EXPECT_NEAR(lab.b, 0.0, 1e-12);
    const KavCIccXyz_t black = {0, 0, 0};
    ASSERT_EQ(KavCIccPcs_xyzToLab(&black, &KAV_ICC_WHITE_D65, &lab), KAV_OK);
    EXPECT_NEAR(lab.l, 0.0, 1e-12);
    // Lab divides by the white, so a zero component is refused. A NaN compares false with
    // everything, so a plain test for z <= 0 would let it through.
    const KavCIccXyz_t zeroZ = {0.9, 1.0, 0.0}, nanZ = {0.9, 1.0, std::nan("")};
    EXPECT_EQ(KavCIccPcs_xyzToLab(&black, &zeroZ, &lab), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccPcs_xyzToLab(&black, &nanZ, &lab), KAV_PARAM_ERR);
    KavCIccXyz_t xyz;
    EXPECT_EQ(KavCIccPcs_labToXyz(&lab, &zeroZ, &xyz), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccPcs_labToXyz(nullptr, &KAV_ICC_WHITE_D50, &xyz), KAV_PARAM_ERR);
    EXPECT_EQ(KavCIccPcs_xyzToLab(&black, &KAV_ICC_WHITE_D50, nullptr), KAV_PARAM_ERR);
}

TEST(KavCIccPcs, MatrixInverseAndProducts) {
    kavtest::Rng rng(3);
    for (int n = 0; n < 200; ++n) {
        KavCIccMatrix3_t m, inv, prod;
        for (auto &row : m.m)
            for (double &v : row) v = static_cast<double>(rng.below(2001)) / 1000.0 - 1.0;
        const kav_c_status_t st = KavCIccPcs_matrix3Invert(&m, &inv);
        // Random entries from -1 to 1 can form a nearly singular matrix; such draws are passed
        // over.
        if (st != KAV_OK) continue;
        KavCIccPcs_matrix3Multiply(&m, &inv, &prod);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(prod.m[i / 3][i % 3], i % 4 == 0 ? 1.0 : 0.0, 1e-6);
        // In place: out may be an input.
        KavCIccMatrix3_t copy = m;
        // The match is exact, not near: writing a product entry before its row has been fully read
        // would change the later columns.
        KavCIccPcs_matrix3Multiply(&copy, &inv, &copy);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(copy.m[i / 3][i % 3], prod.m[i / 3][i % 3]);
    }
    // A determinant of 1e-13 has no inverse, and the output is untouched.
    KavCIccMatrix3_t tiny = {{{1e-13, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, out = {{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
    EXPECT_EQ(KavCIccPcs_matrix3Invert(&tiny, &out), KAV_FORMAT_ERR);
    EXPECT_EQ(out.m[1][1], 7.0);
    // The limit for the determinant lies between 1e-13, refused above, and this 1e-11. The first
    // entry's inverse is 1e11, so the tolerance of 1e-2 is one part in 1e13.
    tiny.m[0][0] = 1e-11;
    EXPECT_EQ(KavCIccPcs_matrix3Invert(&tiny, &out), KAV_OK);
    EXPECT_NEAR(out.m[0][0], 1e11, 1e-2);
    tiny.m[2][2] = std::nan("");
    EXPECT_EQ(KavCIccPcs_matrix3Invert(&tiny, &out), KAV_FORMAT_ERR);
    EXPECT_EQ(KavCIccPcs_matrix3Invert(nullptr, &out), KAV_PARAM_ERR);
    const KavCIccXyz_t v = {1, 2, 3};
    KavCIccXyz_t r;
    const KavCIccMatrix3_t m = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    // Rows times a column vector: 1 + 4 + 9 = 14, 4 + 10 + 18 = 32, 7 + 16 + 30 = 53. A transposed
    // product would start with 1 + 8 + 21 = 30.
    KavCIccPcs_matrix3ApplyXyz(&m, &v, &r);
    EXPECT_EQ(r.x, 14);
    EXPECT_EQ(r.y, 32);
    EXPECT_EQ(r.z, 53);
}
