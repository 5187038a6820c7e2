// The reference forward pass: the straightforward composition of the inner
// steps on RowMatrix working copies of the host arrays (ParamB row after row),
// filled, run through the filter and both likelihood steps, and written back.
// The host entry computes the same doubles without the copies; tests and
// benchmarks hold it against this composition.
#include "forward_reference.h"

#include "forward/refusal.h"
#include "likelihood/likelihood.h"
#include "matrix/row_matrix.h"

namespace {

using sarvetku::createRowMatrix;
using sarvetku::releaseRowMatrix;

struct WorkingCopies {
    RowMatrix Phi = nullptr;
    RowMatrix F = nullptr;
    RowMatrix Pi = nullptr;
    RowMatrix ParamB = nullptr;
};

// Allocates Phi, F, Pi, ParamB in that order; stops at the first failure.
bool allocate(WorkingCopies &copies, int32_t n, int32_t K, int32_t P) {
    return (copies.Phi = createRowMatrix(n, K)) != nullptr &&
           (copies.F = createRowMatrix(n, K)) != nullptr &&
           (copies.Pi = createRowMatrix(K, K)) != nullptr &&
           (copies.ParamB = createRowMatrix(P, K)) != nullptr;
}

void release(WorkingCopies &copies, int32_t n, int32_t K, int32_t P) {
    releaseRowMatrix(copies.Phi, n);
    releaseRowMatrix(copies.ParamB, P);
    releaseRowMatrix(copies.Pi, K);
    releaseRowMatrix(copies.F, n);
}

}  // namespace

namespace sarvetku {

void referenceForward(double *Phi, double *Init, double *Pi, double *ParamB, int32_t *n,
                      int32_t *K, int32_t *P, double *F, double *InvScale,
                      double *InvScaleB) {
    const int32_t steps = *n;
    const int32_t states = *K;
    const int32_t rows = *P;
    if (sarvetku::forwardRefused(F, InvScale, InvScaleB, steps, states, rows)) {
        return;
    }
    WorkingCopies copies;
    if (!allocate(copies, steps, states, rows)) {
        release(copies, steps, states, rows);
        sarvetku::refuseForward(F, InvScale, InvScaleB, steps, states);
        return;
    }
    VectToMat(Phi, copies.Phi, states, steps);
    VectToMat(Pi, copies.Pi, states, states);
    VectToMat(F, copies.F, states, steps);
    VectToMatRow(ParamB, copies.ParamB, states, rows);

    CalculF0(Init, copies.Phi, copies.F, states);
    CalculF(copies.Pi, copies.Phi, copies.F, states, steps);
    // Init and Pi change only in the parameterised step, which allocates its
    // scratch before it expands anything; a failure in either likelihood step
    // therefore leaves the host's Init and Pi as they were passed.
    const bool complete =
        sarvetku::computeInvScale(copies.Phi, Init, copies.Pi, states, steps, InvScale) &&
        sarvetku::computeInvScaleB(copies.Phi, Init, copies.Pi, copies.ParamB, states, steps,
                                   rows, InvScaleB);
    if (!complete) {
        release(copies, steps, states, rows);
        sarvetku::refuseForward(F, InvScale, InvScaleB, steps, states);
        return;
    }
    MatToVect(copies.Phi, Phi, states, steps);
    MatToVect(copies.F, F, states, steps);
    MatToVect(copies.Pi, Pi, states, states);
    MatToVectRow(copies.ParamB, ParamB, states, rows);
    release(copies, steps, states, rows);
}

}  // namespace sarvetku
