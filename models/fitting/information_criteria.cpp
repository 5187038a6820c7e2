/*
 * Weighs a fit's log-likelihood against its number of free parameters; of two fits to the same
 * data, the lower value is preferred.
 */
#include "information_criteria.h"

#include <cmath>

#include "families/family.h"

namespace sarvetku::models {

InformationCriteria informationCriteria(int32_t family, int32_t K, int32_t D,
                                        double logLikelihood, int64_t observations) {
    InformationCriteria criteria;
    // A row of probabilities sums to 1, which fixes one entry: K = 3 gives 2 + 6 = 8 before the
    // family's own.
    criteria.parameters =
        (int64_t{K} - 1) + int64_t{K} * (K - 1) + familyOf(family).freeParameters(K, D);
    const double p = static_cast<double>(criteria.parameters);
    criteria.aic = 2.0 * p - 2.0 * logLikelihood;
    criteria.bic = p * std::log(static_cast<double>(observations)) - 2.0 * logLikelihood;
    return criteria;
}

}  // namespace sarvetku::models
