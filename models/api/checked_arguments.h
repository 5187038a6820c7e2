// The argument checks every entry of the C interface shares: a model copied
// and checked, the lengths and the observations checked row by row.
#ifndef SARVETKU_MODELS_API_CHECKED_ARGUMENTS_H
#define SARVETKU_MODELS_API_CHECKED_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/hmm_model.h"
#include "core/observations.h"
#include "sarvetku_models.h"

namespace sarvetku::models {

// Throws ModelsError(E_ARGUMENT) with message unless condition holds.
void require(bool condition, const std::string &message);

// A copy of the caller's model with its values checked.
HmmModel checkedModel(const sarvetku_model *model);

// A copy of n_seq >= 1 lengths, each >= 1.
std::vector<int32_t> checkedLengths(const int32_t *lengths, int32_t sequences);

// The observations with x and the lengths checked, the rows not yet.
Observations observationsOf(const HmmModel &model, const double *x, const int32_t *lengths,
                            int32_t sequences);

// The observations, every present row checked by the family.
Observations checkedData(const HmmModel &model, const double *x, const int32_t *lengths,
                         int32_t sequences);

}  // namespace sarvetku::models

#endif
