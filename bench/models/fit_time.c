/* Time of one sarvetku_fit: a Gaussian fit of simulated data (3 levels 3.0
 * apart, unit noise, a switch at 5% of the steps), one start, 10 iterations,
 * one thread; prints the log-likelihood with every digit, so that two builds
 * of libSarvetkuModels can be compared for time and bits alike.
 *
 * Usage: sarvetku_fit_time K SEQUENCES STEPS
 * e.g. against another build of the layer:
 *   LD_LIBRARY_PATH=OTHER/models:OTHER/src build/dev/bench/sarvetku_fit_time 4 1000 1000 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "sarvetku_models.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s K SEQUENCES STEPS\n", argv[0]);
        return 2;
    }
    const int K = atoi(argv[1]), S = atoi(argv[2]), n = atoi(argv[3]);
    if (K < 1 || K > 16 || S < 1 || n < 1) {
        fprintf(stderr, "K from 1 to 16, SEQUENCES and STEPS >= 1\n");
        return 2;
    }
    double *x = malloc(sizeof(double) * (size_t)S * (size_t)n);
    int32_t *lengths = malloc(sizeof(int32_t) * (size_t)S);
    if (!x || !lengths) return 3;
    srand(3);
    for (int s = 0; s < S; ++s) {
        lengths[s] = n;
        int level = 0;
        for (int t = 0; t < n; ++t) {
            if (rand() % 20 == 0) level = rand() % 3;
            const double u1 = (rand() + 1.0) / (RAND_MAX + 2.0), u2 = rand() / (RAND_MAX + 1.0);
            x[(size_t)s * n + t] = level * 3.0 + sqrt(-2.0 * log(u1)) * cos(6.283185307179586 * u2);
        }
    }
    double init[16], transitions[256], params[32];
    sarvetku_model model = {SARVETKU_FAMILY_GAUSSIAN, K, 1, init, transitions, params};
    sarvetku_fit_options options;
    sarvetku_fit_options_default(&options);
    options.starts = 1;
    options.max_iter = 10;
    options.threads = 1;
    options.tol = 0.0;
    sarvetku_fit_result result;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int status = sarvetku_fit(&model, x, lengths, S, &options, &result, NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (status != SARVETKU_OK) {
        fprintf(stderr, "sarvetku_fit: %s\n", sarvetku_models_last_error());
        return 1;
    }
    printf("K=%d %d x %d: log-likelihood %.17g after %d iterations, %.3f s\n", K, S, n,
           result.log_likelihood, result.iterations,
           (double)(end.tv_sec - start.tv_sec) + 1e-9 * (double)(end.tv_nsec - start.tv_nsec));
    free(x);
    free(lengths);
    return 0;
}
