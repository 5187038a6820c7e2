// The reference backward pass, with the host entry's arguments and behaviour
// (refused calls and allocation failure included). Internal: not exported.
#ifndef SARVETKU_BACKWARD_BACKWARD_REFERENCE_H
#define SARVETKU_BACKWARD_BACKWARD_REFERENCE_H

#include <cstdint>

namespace sarvetku {

void referenceBackward(double *F, double *Pi, int32_t *n, int32_t *K, double *Tau,
                       double *G);

}  // namespace sarvetku

#endif
