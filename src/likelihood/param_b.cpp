// The reciprocal normalisers under the factors of ParamB. Row layout of
// ParamB (P rows of K): row 0 initial weights in log form; rows 1..K the
// transitions out of each state in log form; rows P-4..P-1 the per-state
// factors D, Q, C and L (L in log form). Rows in between are not read.
#include <cmath>

#include "likelihood/exponential.h"
#include "likelihood/likelihood.h"
#include "likelihood/param_b_weight-inl.h"
#include "likelihood/scaled_recursion.h"
#include "likelihood/scratch.h"
#include "likelihood/state_factors.h"
#include "matrix/quiet_nan.h"

namespace sarvetku {
namespace {

// Pi[j][k] = exp(ParamB[j + 1][k]) for every j then k, then
// Init[k] = exp(ParamB[0][k]).
void expandParameters(RowMatrix ParamB, int32_t K, double *Init, RowMatrix Pi) {
    for (int32_t j = 0; j < K; ++j) {
        for (int32_t k = 0; k < K; ++k) {
            Pi[j][k] = exponential(ParamB[j + 1][k]);
        }
    }
    for (int32_t k = 0; k < K; ++k) {
        Init[k] = exponential(ParamB[0][k]);
    }
}

}  // namespace

bool computeInvScaleB(RowMatrix Phi, double *Init, RowMatrix Pi, RowMatrix ParamB,
                      int32_t K, int32_t n, int32_t P, double *InvScaleB) {
    if (n <= 0) {
        return true;
    }
    if (!hasParamBRows(K, P)) {
        fillQuietNaN(InvScaleB, n);
        return true;
    }
    Scratch scratch(n, K);
    if (!scratch.obtained()) {
        fillQuietNaN(InvScaleB, n);
        return false;
    }
    if (K <= 0) {
        emptyModelReciprocals(InvScaleB, n);
        return true;
    }
    expandParameters(ParamB, K, Init, Pi);
    // The factors live in scratch rows that are free until they are needed:
    // row 0 of U is never used by the recursion, and row n - 1 of A is only
    // written after the last step has read every factor (each entry of it
    // reads its own factor before it is overwritten when n = 1).
    double *root = scratch.U[0];
    double *bracket = scratch.A[n - 1];
    stateFactors(ParamB[P - 4], ParamB[P - 3], ParamB[P - 2], ParamB[P - 1], K, root,
                 bracket);
    scaledRecursion(Phi, Init, Pi, K, n, InvScaleB, scratch.U, scratch.A,
                    [&](int32_t k, double mass) {
                        return HWY_NAMESPACE::paramBWeight(root[k], mass, bracket[k]);
                    });
    return true;
}

}  // namespace sarvetku

extern "C" {

SARVETKU_API void CalculVraisParamB(RowMatrix Phi, double *Init, RowMatrix Pi,
                                    RowMatrix ParamB, int32_t K, int32_t n, int32_t P,
                                    double *InvScaleB) {
    sarvetku::computeInvScaleB(Phi, Init, Pi, ParamB, K, n, P, InvScaleB);
}

}  // extern "C"
