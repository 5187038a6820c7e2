// The argument checks every entry of the C interface shares.
#include "checked_arguments.h"

#include "core/models_error.h"
#include "families/family.h"

namespace sarvetku::models {

// The message is built before the condition is looked at, so it must not read through a pointer
// that the same call tests. Status codes other than SARVETKU_E_ARGUMENT are thrown directly.
void require(bool condition, const std::string &message) {
    if (!condition) throw ModelsError(SARVETKU_E_ARGUMENT, message);
}

HmmModel checkedModel(const sarvetku_model *model) {
    require(model != nullptr, "model is null");
    HmmModel copy = copyModel(*model);
    checkModel(copy);
    return copy;
}

std::vector<int32_t> checkedLengths(const int32_t *lengths, int32_t sequences) {
    // The count comes first because the copy below forms lengths + sequences, which needs a count
    // that is not negative.
    require(sequences >= 1, "n_seq must be at least 1, found " + std::to_string(sequences));
    require(lengths != nullptr, "lengths is null");
    std::vector<int32_t> copy(lengths, lengths + sequences);
    for (int32_t s = 0; s < sequences; ++s) {
        require(copy[s] >= 1, "lengths[" + std::to_string(s) + "] must be at least 1, found " +
                                  std::to_string(copy[s]));
    }
    return copy;
}

Observations observationsOf(const HmmModel &model, const double *x, const int32_t *lengths,
                            int32_t sequences) {
    require(x != nullptr, "x is null");
    Observations data;
    // The rows are borrowed, not copied: the caller's array must outlive the returned object.
    data.x = x;
    data.columns = familyOf(model.family).columns(model.D);
    data.lengths = checkedLengths(lengths, sequences);
    // Each offset is the number of rows before its sequence: lengths 3, 2, 4 give offsets 0, 3, 5
    // and n = 9. The total is 64-bit, as int32_t lengths can add up beyond their own type.
    for (const int32_t length : data.lengths) {
        data.offsets.push_back(data.n);
        data.n += length;
    }
    return data;
}

// The observations, every present row checked by the family.
Observations checkedData(const HmmModel &model, const double *x, const int32_t *lengths,
                         int32_t sequences) {
    Observations data = observationsOf(model, x, lengths, sequences);
    const Family &family = familyOf(model.family);
    for (int64_t t = 0; t < data.n; ++t) {
        if (!data.missing(t)) family.checkRow(model, data.row(t), t);
    }
    return data;
}

}  // namespace sarvetku::models
