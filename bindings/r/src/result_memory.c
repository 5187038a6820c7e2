/* At n = 10^6 the results of hmm_forward and hmm_backward are hundreds of
 * megabytes, and writing fresh memory the first time (a page fault and the
 * kernel zeroing each 4 KB page) costs as long as the recursions. A caller
 * in a loop drops the results of one call before the next: so on Linux,
 * vectors of 4 MB and more are mapped through R's custom vector allocator,
 * and when the garbage collector frees one, the mapping is kept for the next
 * result of a size that fits instead of being returned to the kernel. At
 * most 8 mappings and 1 GiB are kept, the oldest given back first to make
 * room; elsewhere memory goes back as usual. Small vectors are R's own.
 *
 * (Transparent huge pages were tried and left out: when the kernel has no
 * free 2 MB blocks at hand, compacting memory on each fault made first
 * writes three times slower than plain pages.) */
#include "result_memory.h"

#include <R_ext/Rallocators.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#define REUSE_FROM ((size_t)4 << 20)

#if defined(__linux__)
/* The mapping's length sits in front of the block R receives. */
#define HEADER 64
#define KEPT_BLOCKS 8
#define KEPT_BYTES ((size_t)1 << 30)

static struct {
    char *start[KEPT_BLOCKS];
    size_t length[KEPT_BLOCKS];
    int count;
    size_t bytes;
} kept;

static size_t whole_pages(size_t size) { return (size + 4095) / 4096 * 4096; }

/* Takes kept mapping i out, keeping the others in the order they came. */
static void remove_kept(int i) {
    kept.bytes -= kept.length[i];
    kept.count -= 1;
    for (int j = i; j < kept.count; ++j) {
        kept.start[j] = kept.start[j + 1];
        kept.length[j] = kept.length[j + 1];
    }
}

/* The smallest kept mapping that holds `length` bytes and wastes at most
 * half of itself, taken out of the keep; NULL when none. */
static char *take_kept(size_t length) {
    int best = -1;
    for (int i = 0; i < kept.count; ++i) {
        if (kept.length[i] >= length && kept.length[i] / 2 <= length &&
            (best < 0 || kept.length[i] < kept.length[best])) {
            best = i;
        }
    }
    if (best < 0) return NULL;
    char *start = kept.start[best];
    remove_kept(best);
    return start;
}

static void *map_block(R_allocator_t *allocator, size_t size) {
    (void)allocator;
    size_t length = whole_pages(size + HEADER);
    char *start = take_kept(length);
    if (start == NULL) {
        start = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) return NULL;
        *(size_t *)start = length;
    }
    return start + HEADER;
}

static void unmap_block(R_allocator_t *allocator, void *block) {
    (void)allocator;
    char *start = (char *)block - HEADER;
    size_t length = *(size_t *)start;
    if (length > KEPT_BYTES) {
        munmap(start, length);
        return;
    }
    while (kept.count == KEPT_BLOCKS || kept.bytes + length > KEPT_BYTES) {
        munmap(kept.start[0], kept.length[0]);
        remove_kept(0);
    }
    kept.start[kept.count] = start;
    kept.length[kept.count] = length;
    kept.count += 1;
    kept.bytes += length;
}

static R_allocator_t reusing = {map_block, unmap_block, NULL, NULL};

SEXP allocate_doubles(R_xlen_t length) {
    if ((size_t)length * sizeof(double) < REUSE_FROM) return allocVector(REALSXP, length);
    return allocVector3(REALSXP, length, &reusing);
}

void release_kept_memory(void) {
    while (kept.count > 0) {
        kept.count -= 1;
        munmap(kept.start[kept.count], kept.length[kept.count]);
    }
    kept.bytes = 0;
}
#else
SEXP allocate_doubles(R_xlen_t length) { return allocVector(REALSXP, length); }
void release_kept_memory(void) {}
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
