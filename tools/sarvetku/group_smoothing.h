// Consecutive sequences of one model through the modelling layer's lanes
// (sarvetku_forward_backward_many): several side by side in the lanes of
// one vector, each with its own arithmetic, so that each gets the bits of
// its own Forward and Backward (smoothing.h).
#ifndef SARVETKU_TOOL_GROUP_SMOOTHING_H
#define SARVETKU_TOOL_GROUP_SMOOTHING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smoothing.h"

namespace sarvetku::tool {

// The results of a group, each array's blocks one after another as the
// layer writes them: F, G and Tau (the group's steps x K each, each
// sequence's block column-major), InvScale and InvScaleB.
struct GroupSmoothing {
    int32_t K = 0;
    std::vector<int32_t> lengths;
    std::vector<std::size_t> firstRows;  // of each sequence, from the group's first row
    std::size_t steps = 0;
    std::vector<double> storage;

    // The results of sequence s as a view of the group's arrays, with its
    // log-likelihoods (largest: the group's, see logLikelihoodOf, or null).
    Smoothing sequence(std::size_t s, const double *largest) const;
};

// Smooths the sequences of these lengths, whose weights follow one another
// in phi (each n x K block column-major, as Forward takes it). The results
// are stored in storage (its contents dropped), grown when it is too small.
// Throws as checkModelsStatus does when the layer fails (path: the data).
GroupSmoothing smoothGroup(const PreparedModel &model, const double *phi,
                           std::vector<int32_t> lengths, std::vector<double> storage,
                           const std::string &path);

}  // namespace sarvetku::tool

#endif
