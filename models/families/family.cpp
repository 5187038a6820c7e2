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

void runMStep(const Family &family, const HmmModel &model, const Observations &data,
              const double *gamma, const Floors &floors, std::vector<double> &params) {
    MStepSums sums = family.mStep.sums(model.K, model.D);
    for (int32_t pass = 0; pass < family.mStep.passes; ++pass) {
        family.mStep.add(model, data, gamma, 0, data.n, pass, sums);
    }
    family.mStep.finish(model, sums, floors, params);
}

}  // namespace sarvetku::models
