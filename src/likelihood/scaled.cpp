// The reciprocal normalisers of the forward recursion under Init and Pi.
#include "likelihood/likelihood.h"
#include "likelihood/scaled_recursion.h"
#include "likelihood/scratch.h"
#include "matrix/quiet_nan.h"

namespace sarvetku {

bool computeInvScale(RowMatrix Phi, const double *Init, RowMatrix Pi, int32_t K,
                     int32_t n, double *InvScale) {
    if (n <= 0) {
        return true;
    }
    // Obtained before K is tested, so a failed allocation returns false even for a model with no
    // states.
    Scratch scratch(n, K);
    if (!scratch.obtained()) {
        fillQuietNaN(InvScale, n);
        return false;
    }
    if (K <= 0) {
        emptyModelReciprocals(InvScale, n);
        return true;
    }
    // The weight is the mass itself, so each normaliser is the plain sum of carried mass times
    // emission.
    scaledRecursion(Phi, Init, Pi, K, n, InvScale, scratch.U, scratch.A,
                    [](int32_t, double mass) { return mass; });
    return true;
}

}  // namespace sarvetku

extern "C" {

// The test on K comes before mat[t], so an empty sum reads not even a row pointer.
SARVETKU_API double sumAP(RowMatrix mat, RowMatrix Pi, int32_t t, int32_t k, int32_t K) {
    if (K <= 0) {
        return 0.0;
    }
    return sarvetku::carriedMass(Pi, mat[t], 0, K, k);
}

// The outcome is dropped here: a caller sees a failed allocation only as NaN in InvScale.
SARVETKU_API void CalculVrais(RowMatrix Phi, double *Init, RowMatrix Pi, int32_t K,
                              int32_t n, double *InvScale) {
    sarvetku::computeInvScale(Phi, Init, Pi, K, n, InvScale);
}

}  // extern "C"
