// The reference composition of the two host entries: the inner exports called
// in the entries' order on RowMatrix working copies that the caller builds.
// Golden vectors are generated from it, and the fuzz targets compare the host
// entries with it, so a faster inside of Forward or Backward is held to the
// same bits as the plain road through the inner steps.
#ifndef SARVETKU_REFERENCE_REFERENCE_COMPOSITION_H
#define SARVETKU_REFERENCE_REFERENCE_COMPOSITION_H

#include <cstdint>
#include <vector>

#include "sarvetku.h"

namespace sarvetku_reference {

// A rows x cols RowMatrix whose rows are separate heap blocks of exactly cols
// doubles, as the library's own working copies are.
class OwnedRowMatrix {
public:
    OwnedRowMatrix(int32_t rows, int32_t cols)
        : storage_(rows > 0 ? rows : 0, std::vector<double>(cols > 0 ? cols : 0)) {
        for (auto &row : storage_) {
            pointers_.push_back(row.data());
        }
    }
    RowMatrix get() { return pointers_.data(); }

private:
    std::vector<std::vector<double>> storage_;
    std::vector<double *> pointers_;
};

// Host arrays of a Forward call, in the host's layout.
struct ForwardArrays {
    std::vector<double> Phi, Init, Pi, ParamB;  // in (Init and Pi also out)
    std::vector<double> F, InvScale, InvScaleB;  // out
};

// Host arrays of a Backward call, in the host's layout.
struct BackwardArrays {
    std::vector<double> F, Pi;  // in
    std::vector<double> Tau, G;  // out (G as passed when n = 1)
};

// Forward's road for a call inside the contract (n >= 1, K >= 0, and
// P >= 4, P >= K + 1 when K >= 1): fill the copies, filter, both likelihood
// steps, write back.
inline void forwardByInnerSteps(ForwardArrays &a, int32_t n, int32_t K, int32_t P) {
    OwnedRowMatrix Phi(n, K), F(n, K), Pi(K, K), ParamB(P, K);
    VectToMat(a.Phi.data(), Phi.get(), K, n);
    VectToMat(a.Pi.data(), Pi.get(), K, K);
    VectToMat(a.F.data(), F.get(), K, n);
    VectToMatRow(a.ParamB.data(), ParamB.get(), K, P);
    CalculF0(a.Init.data(), Phi.get(), F.get(), K);
    CalculF(Pi.get(), Phi.get(), F.get(), K, n);
    CalculVrais(Phi.get(), a.Init.data(), Pi.get(), K, n, a.InvScale.data());
    CalculVraisParamB(Phi.get(), a.Init.data(), Pi.get(), ParamB.get(), K, n, P,
                      a.InvScaleB.data());
    MatToVect(Phi.get(), a.Phi.data(), K, n);
    MatToVect(F.get(), a.F.data(), K, n);
    MatToVect(Pi.get(), a.Pi.data(), K, K);
    MatToVectRow(ParamB.get(), a.ParamB.data(), K, P);
}

// Backward's road for a call inside the contract (n >= 1, K >= 0).
inline void backwardByInnerSteps(BackwardArrays &a, int32_t n, int32_t K) {
    OwnedRowMatrix F(n, K), Pi(K, K), Tau(n, K), G(n, K);
    VectToMat(a.Pi.data(), Pi.get(), K, K);
    VectToMat(a.F.data(), F.get(), K, n);
    VectToMat(a.Tau.data(), Tau.get(), K, n);
    VectToMat(a.G.data(), G.get(), K, n);
    CalculTauN(F.get(), n, K, Tau.get());
    CalculTau(Pi.get(), F.get(), K, n, G.get(), Tau.get());
    MatToVect(F.get(), a.F.data(), K, n);
    MatToVect(Pi.get(), a.Pi.data(), K, K);
    MatToVect(Tau.get(), a.Tau.data(), K, n);
    MatToVect(G.get(), a.G.data(), K, n);
}

}  // namespace sarvetku_reference

#endif
