/* The library's own time for Forward + Backward at n steps and K states: the
 * median over runs, in milliseconds, on arrays allocated and touched once.
 * Also the growth of the process's peak resident memory over the calls (the
 * library's own working memory). Usage: library_time N K RUNS
 * Prints: "K ms peak_growth_mb". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sarvetku.h"

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double peak_mb(void) {
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmHWM:", 6) == 0) kb = atof(line + 6);
    }
    if (status) fclose(status);
    return kb / 1024;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    int32_t n = atoi(argv[1]), K = atoi(argv[2]), runs = atoi(argv[3]), P = K + 5;
    size_t nk = (size_t)n * K;
    double *phi = malloc(nk * sizeof *phi), *F = malloc(nk * sizeof *F);
    double *tau = malloc(nk * sizeof *tau), *G = malloc(nk * sizeof *G);
    double *inv = malloc(n * sizeof *inv), *inv_b = malloc(n * sizeof *inv_b);
    double *init = malloc(K * sizeof *init), *pi = malloc((size_t)K * K * sizeof *pi);
    double *param_b = calloc((size_t)P * K, sizeof *param_b), *times = malloc(runs * sizeof *times);
    srand(7);
    for (size_t i = 0; i < nk; ++i) phi[i] = (rand() + 1.0) / RAND_MAX;
    memset(F, 0, nk * sizeof *F);
    memset(tau, 0, nk * sizeof *tau);
    memset(G, 0, nk * sizeof *G);
    memset(inv, 0, n * sizeof *inv);
    memset(inv_b, 0, n * sizeof *inv_b);
    double before = peak_mb();
    for (int r = 0; r < runs; ++r) {
        for (int32_t i = 0; i < K; ++i) {
            init[i] = 1.0 / K;
            for (int32_t j = 0; j < K; ++j) pi[i + j * K] = i == j ? 0.9 : 0.1 / (K - 1);
        }
        for (int32_t k = 0; k < K; ++k) param_b[(P - 4) * K + k] = 1.0;
        double start = now_ms();
        Forward(phi, init, pi, param_b, &n, &K, &P, F, inv, inv_b);
        Backward(F, pi, &n, &K, tau, G);
        times[r] = now_ms() - start;
    }
    qsort(times, runs, sizeof *times, by_value);
    printf("%d %.3f %.1f\n", K, times[runs / 2], peak_mb() - before);
    return 0;
}
