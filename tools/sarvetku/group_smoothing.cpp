/*
 * Smooths several sequences with one call of the modelling layer and keeps all results in one
 * buffer. smoothGroup lays the buffer out and has the layer fill it; sequence later finds one
 * sequence's part by the same offsets, so the two must change together. A view points into the
 * buffer and holds good only while the group's storage stays alive and unresized.
 */
#include "group_smoothing.h"

#include <cmath>
#include <utility>

#include "models_status.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {

Smoothing GroupSmoothing::sequence(std::size_t s, const double *largest) const {
    const std::size_t cells = steps * static_cast<std::size_t>(K);
    const std::size_t row = firstRows[s];
    const std::size_t cell = row * static_cast<std::size_t>(K);
    const double *at = storage.data();
    Smoothing view;
    view.n = lengths[s];
    view.K = K;
    // With K = 2 and lengths 3 and 2, steps is 5 and cells 10; sequence 1 has row 3 and cell 6, so
    // its arrays start at 6, 16, 26, 33 and 38.
    view.filtered = at + cell;
    view.predicted = at + cells + cell;
    view.smoothed = at + 2 * cells + cell;
    view.invScale = at + 3 * cells + row;
    view.invScaleB = at + 3 * cells + steps + row;
    addLogLikelihoods(view, largest != nullptr ? largest + row : nullptr);
    return view;
}

GroupSmoothing smoothGroup(const PreparedModel &model, const double *phi,
                           std::vector<int32_t> lengths, std::vector<double> storage,
                           const std::string &path) {
    GroupSmoothing group;
    group.K = model.model->K;
    group.lengths = std::move(lengths);
    group.firstRows.reserve(group.lengths.size());
    for (const int32_t n : group.lengths) {
        // Taken before the addition, so it is the sum of the earlier lengths.
        group.firstRows.push_back(group.steps);
        group.steps += static_cast<std::size_t>(n);
    }
    const auto K = static_cast<std::size_t>(group.K);
    const std::size_t cells = group.steps * K;
    group.storage = std::move(storage);
    group.storage.resize(3 * cells + 2 * group.steps);
    // Taken after the resize, which may move the buffer.
    double *at = group.storage.data();
    // Row 0 of G holds no prediction (Backward leaves it as passed), NaN
    // as in a sequence smoothed alone; the layer writes all the rest.
    for (std::size_t s = 0; s < group.lengths.size(); ++s) {
        double *predicted = at + cells + group.firstRows[s] * K;
        // In a column-major block, row 0 of column k lies k times the sequence's length from its
        // start.
        for (std::size_t k = 0; k < K; ++k) predicted[k * static_cast<std::size_t>(group.lengths[s])] = std::nan("");
    }
    const Model &chain = *model.model;
    const int status = sarvetku_forward_backward_many(
        group.K, chain.init.data(), model.transitions.data(), model.paramB.data(), model.P, phi,
        group.lengths.data(), static_cast<int32_t>(group.lengths.size()), at, at + 3 * cells,
        at + 3 * cells + group.steps, at + 2 * cells, at + cells, nullptr, nullptr);
    RowsPlace place;
    place.path = path;
    checkModelsStatus(status, place);
    return group;
}

}  // namespace sarvetku::tool
