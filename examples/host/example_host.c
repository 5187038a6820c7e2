/*
 * A host that loads libSarvetku at run time (dlopen, or LoadLibrary on
 * Windows), looks up Forward and Backward by name and runs them on a two-state model over three steps, with
 * every argument by address and every matrix column-major, as a host process
 * does. Usage: sarvetku_example_host PATH_TO_LIBRARY
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library_loading.h"
#include "sarvetku.h"

typedef void ForwardFn(double *, double *, double *, double *, int32_t *, int32_t *,
                       int32_t *, double *, double *, double *);
typedef void BackwardFn(double *, double *, int32_t *, int32_t *, double *, double *);

/* Prints the shortest decimal that reads back as the same double. */
static void print_double(double value) {
    char text[32];
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, value);
        if (strtod(text, NULL) == value || value != value) {
            break;
        }
    }
    printf(" %s", text);
}

static void print_vector(const char *name, const double *values, int count) {
    printf("%-10s", name);
    for (int i = 0; i < count; ++i) {
        print_double(values[i]);
    }
    printf("\n");
}

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s PATH_TO_LIBRARY\n"
                        "Loads the Sarvetku library, runs Forward then Backward on a\n"
                        "two-state, three-step model and prints what the host gets back.\n",
                argv[0]);
        return argc == 2 ? 0 : 2;
    }
    Library library = library_open(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], library_error());
        return 1;
    }
    ForwardFn *forward = (ForwardFn *)library_function(library, "Forward");
    BackwardFn *backward = (BackwardFn *)library_function(library, "Backward");
    if (forward == NULL || backward == NULL) {
        fprintf(stderr, "%s does not export Forward and Backward\n", argv[1]);
        library_close(library);
        return 1;
    }

    int32_t n = 3, K = 2, P = 7;
    /* Column-major: steps 0..2 of state 0, then of state 1. */
    double Phi[6] = {0.2, 0.5, 0.3, 0.4, 0.1, 0.3};
    double Init[2] = {0.5, 0.5};
    double Pi[4] = {0.9, 0.2, 0.1, 0.8};
    /* Rows 0..2: log Init and log Pi (here all zero); rows 3..6: D, Q, C, L. */
    double ParamB[14] = {0, 0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 0, 0};
    double F[6], InvScale[3], InvScaleB[3], Tau[6], G[6];
    double PiPassed[4] = {0.9, 0.2, 0.1, 0.8};

    forward(Phi, Init, Pi, ParamB, &n, &K, &P, F, InvScale, InvScaleB);
    printf("Forward (n = 3, K = 2, P = 7)\n");
    print_vector("F", F, 6);
    print_vector("InvScale", InvScale, 3);
    print_vector("InvScaleB", InvScaleB, 3);
    print_vector("Init", Init, 2);
    print_vector("Pi", Pi, 4);

    /* Forward left exp(ParamB) in Pi; smooth under the transitions passed in. */
    backward(F, PiPassed, &n, &K, Tau, G);
    printf("Backward (Pi as passed to Forward)\n");
    print_vector("Tau", Tau, 6);
    print_vector("G", G, 6);

    library_close(library);
    return 0;
}
