#include "family.h"

#include <string>

#include "core/models_error.h"

namespace sarvetku::models {

const Family &familyOf(int32_t family) {
    switch (family) {
    case SARVETKU_FAMILY_GAUSSIAN: return kGaussianFamily;
    case SARVETKU_FAMILY_POISSON: return kPoissonFamily;
    case SARVETKU_FAMILY_MVGAUSSIAN: return kMvGaussianFamily;
    case SARVETKU_FAMILY_MVGAUSSIAN_DIAG: return kMvGaussianDiagFamily;
    case SARVETKU_FAMILY_CATEGORICAL: return kCategoricalFamily;
    default: throw ModelsError(SARVETKU_E_ARGUMENT, "unknown family " + std::to_string(family));
    }
}

}  // namespace sarvetku::models
