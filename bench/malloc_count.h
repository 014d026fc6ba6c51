/* malloc_count.h - a window over the C runtime's allocations: while it is
 * open, every block that malloc, calloc or realloc hands out is recorded
 * until it is freed, so that the peak of the bytes held at once can be set
 * beside the memory figure kel_order reports. */
#ifndef KEL_BENCH_MALLOC_COUNT_H
#define KEL_BENCH_MALLOC_COUNT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct malloc_window {
    size_t peak_bytes; /* most bytes requested and not yet freed at once */
    size_t calls;      /* successful malloc, calloc and realloc calls */
    size_t held_bytes; /* bytes still held when the window closed */
    int overflow;      /* more blocks at once than the window can follow */
};

/* Whether the counting allocator is linked in (not under sanitizers,
 * which bring their own). */
int malloc_count_available(void);
void malloc_count_open(void);
struct malloc_window malloc_count_close(void);

#ifdef __cplusplus
}
#endif

#endif /* KEL_BENCH_MALLOC_COUNT_H */
