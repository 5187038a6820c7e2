// The reference forward pass, with the host entry's arguments and behaviour
// (refused calls and allocation failure included). Built on the library's
// internal steps; not part of libSarvetku.
#ifndef SARVETKU_REFERENCE_FORWARD_REFERENCE_H
#define SARVETKU_REFERENCE_FORWARD_REFERENCE_H

#include <cstdint>

namespace sarvetku {

void referenceForward(double *Phi, double *Init, double *Pi, double *ParamB, int32_t *n,
                      int32_t *K, int32_t *P, double *F, double *InvScale,
                      double *InvScaleB);

}  // namespace sarvetku

#endif
