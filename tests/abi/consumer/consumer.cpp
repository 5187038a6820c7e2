/*
 * Exits with 0 only if sumVect adds in ascending order: 1 + 1e16 rounds to 1e16, so the total is
 * 0, where adding the 1 last would give 1.
 */
#include <sarvetku.h>

#include <cstdio>

int main() {
    double values[3] = {1.0, 1e16, -1e16};
    const double total = sumVect(values, 3);
    std::printf("sumVect = %g\n", total);
    return total == 0.0 ? 0 : 1;
}
