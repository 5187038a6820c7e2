// The reference backward pass: the straightforward composition of the inner
// steps on RowMatrix working copies of the host arrays, filled, run through
// the smoother and written back. The host entry computes the same doubles
// without the copies; tests and benchmarks hold it against this composition.
#include "backward_reference.h"

#include "backward/refusal.h"
#include "matrix/row_matrix.h"

namespace {

using sarvetku::createRowMatrix;
using sarvetku::releaseRowMatrix;

struct WorkingCopies {
    RowMatrix F = nullptr;
    RowMatrix Pi = nullptr;
    RowMatrix Tau = nullptr;
    RowMatrix G = nullptr;
};

// Allocates F, Pi, Tau, G in that order; stops at the first failure.
bool allocate(WorkingCopies &copies, int32_t n, int32_t K) {
    return (copies.F = createRowMatrix(n, K)) != nullptr &&
           (copies.Pi = createRowMatrix(K, K)) != nullptr &&
           (copies.Tau = createRowMatrix(n, K)) != nullptr &&
           (copies.G = createRowMatrix(n, K)) != nullptr;
}

void release(WorkingCopies &copies, int32_t n, int32_t K) {
    releaseRowMatrix(copies.F, n);
    releaseRowMatrix(copies.Tau, n);
    releaseRowMatrix(copies.G, n);
    releaseRowMatrix(copies.Pi, K);
}

}  // namespace

namespace sarvetku {

void referenceBackward(double *F, double *Pi, int32_t *n, int32_t *K, double *Tau,
                       double *G) {
    const int32_t steps = *n;
    const int32_t states = *K;
    if (steps <= 0 || states < 0) {
        return;
    }
    WorkingCopies copies;
    if (!allocate(copies, steps, states)) {
        release(copies, steps, states);
        sarvetku::refuseBackward(Tau, G, steps, states);
        return;
    }
    VectToMat(Pi, copies.Pi, states, states);
    VectToMat(F, copies.F, states, steps);
    VectToMat(Tau, copies.Tau, states, steps);
    VectToMat(G, copies.G, states, steps);

    CalculTauN(copies.F, steps, states, copies.Tau);
    CalculTau(copies.Pi, copies.F, states, steps, copies.G, copies.Tau);

    MatToVect(copies.F, F, states, steps);
    MatToVect(copies.Pi, Pi, states, states);
    MatToVect(copies.Tau, Tau, states, steps);
    MatToVect(copies.G, G, states, steps);
    release(copies, steps, states);
}

}  // namespace sarvetku
