// Free parameters, AIC and BIC of a fitted model.
#ifndef SARVETKU_MODELS_FITTING_INFORMATION_CRITERIA_H
#define SARVETKU_MODELS_FITTING_INFORMATION_CRITERIA_H

#include <cstdint>

namespace sarvetku::models {

struct InformationCriteria {
    int64_t parameters = 0;
    double aic = 0.0;  // 2p - 2 loglik
    double bic = 0.0;  // p log(n) - 2 loglik
};

// p = (K - 1) + K (K - 1) + the family's free parameters.
InformationCriteria informationCriteria(int32_t family, int32_t K, int32_t D,
                                        double logLikelihood, int64_t observations);

}  // namespace sarvetku::models

#endif
