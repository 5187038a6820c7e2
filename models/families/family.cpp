/*
 * Finds the function table of a family and drives its M-step. In each pass runMStep takes the
 * sequences one by one: sequencePartial sums a sequence from zero and addPartial adds the result
 * to the totals. After the last pass the family's finish turns the totals into parameters.
 */
#include "family.h"

#include <algorithm>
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

void sequencePartial(const Family &family, const HmmModel &model, const Observations &data,
                     const double *gamma, std::size_t sequence, int32_t pass,
                     MStepSums &scratch) {
    // Clears this pass alone: pass 1 of the Gaussian families still reads sums[0].
    std::fill(scratch[pass].begin(), scratch[pass].end(), +0.0);
    const int64_t first = data.offsets[sequence];
    family.mStep.add(model, data, gamma, first, first + data.lengths[sequence], pass, scratch);
}

void addPartial(const double *partial, std::size_t count, double *total) {
    for (std::size_t j = 0; j < count; ++j) total[j] += partial[j];
}

void runMStep(const Family &family, const HmmModel &model, const Observations &data,
              const double *gamma, const Floors &floors, std::vector<double> &params) {
    MStepSums totals = family.mStep.sums(model.K, model.D);
    for (int32_t pass = 0; pass < family.mStep.passes; ++pass) {
        // Copied anew for each pass, which is how the finished totals of earlier passes reach add.
        MStepSums scratch = totals;
        std::vector<double> &total = totals[pass];
        // Whole partial sums are added in sequence order, which fixes the rounding of the totals.
        for (std::size_t s = 0; s < data.lengths.size(); ++s) {
            sequencePartial(family, model, data, gamma, s, pass, scratch);
            addPartial(scratch[pass].data(), total.size(), total.data());
        }
    }
    family.mStep.finish(model, totals, floors, params);
}

}  // namespace sarvetku::models
