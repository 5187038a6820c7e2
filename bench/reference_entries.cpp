// The reference composition of the inner steps under C names, for the
// comparison script, which loads this helper library with ctypes beside
// libSarvetku. Same arguments as Forward and Backward.
#include <cstdint>

#include "backward_reference.h"
#include "forward_reference.h"

#define SARVETKU_BENCH_API extern "C" __attribute__((visibility("default")))

SARVETKU_BENCH_API void ReferenceForward(double *Phi, double *Init, double *Pi, double *ParamB,
                                         int32_t *n, int32_t *K, int32_t *P, double *F,
                                         double *InvScale, double *InvScaleB) {
    sarvetku::referenceForward(Phi, Init, Pi, ParamB, n, K, P, F, InvScale, InvScaleB);
}

SARVETKU_BENCH_API void ReferenceBackward(double *F, double *Pi, int32_t *n, int32_t *K,
                                          double *Tau, double *G) {
    sarvetku::referenceBackward(F, Pi, n, K, Tau, G);
}
