/*
 * Walks each sequence's chain, drawing a state and then its observation row from one shared
 * generator, and writes the sequences end to end in the caller's buffers.
 */
#include "simulate.h"

#include "draws.h"
#include "families/family.h"

namespace sarvetku::models {

void simulate(const HmmModel &model, const std::vector<int32_t> &lengths, uint64_t seed,
              int32_t *states, double *x) {
    const Family &family = familyOf(model.family);
    const std::vector<double> prepared = family.prepare(model);
    const int32_t columns = family.columns(model.D);
    RandomStream stream(seed);
    // Runs on across sequences: with lengths 3 and 2, the second starts at row 3.
    int64_t t = 0;
    for (const int32_t length : lengths) {
        // Drawing from a copy keeps each sequence's starting point independent of how many draws
        // earlier ones used.
        RandomStream random = stream;
        int32_t state = drawIndex(random, model.init.data(), model.K);
        for (int32_t step = 0; step < length; ++step, ++t) {
            if (step > 0) {
                state = drawIndex(random,
                                  model.transitions.data() + static_cast<std::size_t>(state) * model.K,
                                  model.K);
            }
            states[t] = state;
            family.draw(model, prepared, state, random, x + t * columns);
        }
        stream.jump();
    }
}

}  // namespace sarvetku::models
