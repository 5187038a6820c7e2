// The bytes that Forward and Backward of a batch must move, moved alone: the
// floor under any kernel for the batch, whatever its arithmetic.
#ifndef SARVETKU_BENCH_BATCH_MOVES_H
#define SARVETKU_BENCH_BATCH_MOVES_H

#include <cstdint>

// A batch of equal sequences, each one's arrays after the one before (as
// sarvetku_forward_backward_many takes them): the weights read, the five
// results written.
struct BatchArrays {
    int32_t sequences, steps, K;
    const double *phi;
    double *F, *invScale, *invScaleB, *tau, *G;
};

// What batchMovesSeconds does besides moving the bytes, and in what order.
struct MovesPlan {
    bool moves = true;      // false: the divisions alone, the bytes untouched
    int32_t divisions = 0;  // dependent divisions per step of 8 sequences
    bool spread = false;    // a share of a block's moves after each of its steps
    int64_t block = 256;    // steps moved together (the lanes' blocks)
};

// Seconds to read every weight and write every result of the batch once, in
// the order the lanes take them (8 sequences at a time, a block of steps of
// each at a time), with the target's widest stores past the caches where a
// column's run is aligned and plain stores elsewhere. The divisions, a
// stand-in for arithmetic that waits on the divider, run before the block's
// moves, or between the shares of its moves when spread. A block as long as
// the sequences writes each array front to back. Runs on the target the
// dispatch picks now.
double batchMovesSeconds(const BatchArrays &batch, const MovesPlan &plan);

// The target that batchMovesSeconds runs on now.
const char *batchMovesTarget();

#endif
