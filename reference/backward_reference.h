// The reference backward pass, with the host entry's arguments and behaviour
// (refused calls and allocation failure included). Built on the library's
// internal steps; not part of libSarvetku.
#ifndef SARVETKU_REFERENCE_BACKWARD_REFERENCE_H
#define SARVETKU_REFERENCE_BACKWARD_REFERENCE_H

#include <cstdint>

namespace sarvetku {

void referenceBackward(double *F, double *Pi, int32_t *n, int32_t *K, double *Tau,
                       double *G);

}  // namespace sarvetku

#endif
