/* The public header compiles as C, and every export links and runs from C. */
#include <math.h>
#include <stdio.h>

#include "sarvetku.h"

int main(void) {
    int32_t n = 1, K = 1, P = 4;
    double phi[1] = {0.5}, init[1] = {1.0}, pi[1] = {1.0};
    /* With P = 4 the factor rows begin at row 0, so D and Q are also read as the log initial
       weight and the log transition. */
    double paramB[4] = {0.0, 1.0, 0.0, 0.0}; /* rows D, Q, C, L for K = 1 */
    /* The 7.0 in g is a marker: the final check expects Backward to leave it alone when n = 1. */
    double f[1], invScale[1], invScaleB[1], tau[1], g[1] = {7.0};
    double row0[1] = {0.5}, *rows[1] = {row0};
    double fRow[1], *fRows[1] = {fRow};
    double vec[1] = {0.25};
    RowMatrix mat = rows;

    Forward(phi, init, pi, paramB, &n, &K, &P, f, invScale, invScaleB);
    Backward(f, pi, &n, &K, tau, g);
    VectToMat(vec, mat, 1, 1);
    MatToVect(mat, vec, 1, 1);
    VectToMatRow(vec, mat, 1, 1);
    MatToVectRow(mat, vec, 1, 1);
    double total = colSums(mat, 0, 1) + sumVect(vec, 1);
    total += NormaliseF0(init, mat, 1);
    /* fRow has no value until this call fills it, so it must come before the sums below that read
       fRows. */
    CalculF0(init, mat, fRows, 1);
    total += sumFPi(mat, fRows, 0, 1, 0, 0) + Normalise(mat, mat, fRows, 0, 1);
    CalculF(mat, mat, fRows, 1, 1);
    total += sumAP(fRows, mat, 0, 0, 1);
    CalculVrais(mat, init, mat, 1, 1, invScale);
    /* K = 0 is the empty model: mat is not read as ParamB, though it has one row and P says 4, and
       invScaleB[0] becomes the +infinity checked below. */
    CalculVraisParamB(mat, init, mat, mat, 0, 1, 4, invScaleB);
    total += sumFPi2(mat, fRows, 0, 1, 0, 0) + CalculSommeTau(mat, fRows, mat, 0, 1, 0, 0);
    CalculG(mat, fRows, 1, 1, mat);
    CalculTauN(fRows, 1, 1, mat);
    CalculTau(mat, fRows, 1, 1, mat, mat);

    /* The total is only tested for NaN; its value is not checked. */
    if (f[0] != 1.0 || tau[0] != 1.0 || g[0] != 7.0 || !isinf(invScaleB[0]) || isnan(total)) {
        fprintf(stderr, "unexpected results from C\n");
        return 1;
    }
    printf("all 21 exports callable from C\n");
    return 0;
}
