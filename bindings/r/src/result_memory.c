/* At n = 10^6 the results of hmm_forward and hmm_backward are hundreds of
 * megabytes of fresh memory, and touching them page by page (4 KB) costs
 * as much as the recursions themselves. On Linux, vectors of 4 MB and more
 * are mapped with a request for transparent huge pages (2 MB), through R's
 * custom allocator of vectors; the garbage collector frees them as any
 * other. Elsewhere, and for small vectors, R allocates as usual. */
#include "result_memory.h"

#include <R_ext/Rallocators.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#define HUGE_FROM ((size_t)4 << 20)

#if defined(__linux__) && defined(MADV_HUGEPAGE)
/* Each block starts on a 2 MB boundary, so that all of it but the last
 * partial 2 MB is huge pages; that tail stays small pages, so that no more
 * memory is touched than the vector needs. The block's length sits in
 * front of what R receives. */
#define HEADER 64
#define HUGE_PAGE ((size_t)2 << 20)

#define SMALL_PAGE ((size_t)4096)

static size_t whole_pages(size_t size) { return (size + SMALL_PAGE - 1) / SMALL_PAGE * SMALL_PAGE; }

static void *map_block(R_allocator_t *allocator, size_t size) {
    (void)allocator;
    size_t keep = whole_pages(size + HEADER), length = keep + HUGE_PAGE;
    char *raw = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return NULL;
    char *start = raw + (HUGE_PAGE - (size_t)raw % HUGE_PAGE) % HUGE_PAGE;
    if (start > raw) munmap(raw, (size_t)(start - raw));
    if (raw + length > start + keep) munmap(start + keep, (size_t)(raw + length - (start + keep)));
    madvise(start, keep, MADV_HUGEPAGE); /* a hint: without it, plain pages */
    *(size_t *)start = keep;
    return start + HEADER;
}

static void unmap_block(R_allocator_t *allocator, void *block) {
    (void)allocator;
    char *start = (char *)block - HEADER;
    munmap(start, *(size_t *)start);
}

static R_allocator_t huge_pages = {map_block, unmap_block, NULL, NULL};

SEXP allocate_doubles(R_xlen_t length) {
    if ((size_t)length * sizeof(double) < HUGE_FROM) return allocVector(REALSXP, length);
    return allocVector3(REALSXP, length, &huge_pages);
}
#else
SEXP allocate_doubles(R_xlen_t length) { return allocVector(REALSXP, length); }
#endif

SEXP allocate_double_matrix(int rows, int cols) {
    SEXP matrix = PROTECT(allocate_doubles((R_xlen_t)rows * cols));
    SEXP dim = PROTECT(allocVector(INTSXP, 2));
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = cols;
    setAttrib(matrix, R_DimSymbol, dim);
    UNPROTECT(2);
    return matrix;
}
