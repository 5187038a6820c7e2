// Forced inlining, written before a function's return type or after a
// lambda's parameter list. The few-states passes split a step into lambdas
// and helpers whose rows must stay in registers, which only holds once they
// are inlined, and a step with many states is too long for the compiler to
// inline them on its own; GCC also drops a call to a helper made only of
// prefetches when it does not inline it.
#ifndef SARVETKU_KERNELS_ALWAYS_INLINE_H
#define SARVETKU_KERNELS_ALWAYS_INLINE_H

#if defined(__GNUC__) || defined(__clang__)
#define SARVETKU_ALWAYS_INLINE __attribute__((always_inline))
#else
#define SARVETKU_ALWAYS_INLINE
#endif

#endif
