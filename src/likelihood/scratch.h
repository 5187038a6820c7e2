// The two n x K scratch matrices of a likelihood step, created U first and A
// second, cleared to +0.0, and released U first.
#ifndef SARVETKU_LIKELIHOOD_SCRATCH_H
#define SARVETKU_LIKELIHOOD_SCRATCH_H

#include "matrix/row_matrix.h"

namespace sarvetku {

class Scratch {
public:
    Scratch(int32_t n, int32_t K) : rows_(n) {
        U = createRowMatrix(n, K);
        if (U != nullptr) {
            A = createRowMatrix(n, K);
        }
        if (obtained()) {
            clearRowMatrix(U, n, K);
            clearRowMatrix(A, n, K);
        }
    }
    ~Scratch() {
        releaseRowMatrix(U, rows_);
        releaseRowMatrix(A, rows_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    bool obtained() const { return U != nullptr && A != nullptr; }

    RowMatrix U = nullptr;
    RowMatrix A = nullptr;

private:
    int32_t rows_;
};

}  // namespace sarvetku

#endif
