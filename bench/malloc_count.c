/* malloc_count.c - the counting allocator behind malloc_count.h. It
 * replaces malloc, calloc, realloc and free for the whole program and
 * forwards every call to glibc's own entry points; outside a window the only
 * extra work is the test of a flag. Only one thread allocates while a window
 * is open: the parallel ordering's workers allocate nothing, and the C
 * runtime's blocks for starting them come from the calling thread. Built
 * only without sanitizers (KEL_COUNT_MALLOC), since those replace the
 * allocator themselves. */
#include "malloc_count.h"

#ifdef KEL_COUNT_MALLOC

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void __libc_free(void *block);

/* The blocks allocated inside the window and not yet freed. */
enum { max_blocks = 1024 };
static struct {
    void *block;
    size_t size;
} held[max_blocks];
static int counting;
static struct malloc_window window;
static size_t held_bytes;

static void note_allocated(void *block, size_t size) {
    ++window.calls;
    for (int k = 0; k < max_blocks; ++k) {
        if (held[k].block == NULL) {
            held[k].block = block;
            held[k].size = size;
            held_bytes += size;
            if (held_bytes > window.peak_bytes) window.peak_bytes = held_bytes;
            return;
        }
    }
    window.overflow = 1;
}

/* Forgets a block; blocks from before the window are not followed. */
static void note_freed(void *block) {
    for (int k = 0; k < max_blocks; ++k) {
        if (held[k].block == block) {
            held_bytes -= held[k].size;
            held[k].block = NULL;
            return;
        }
    }
}

void *malloc(size_t size) {
    void *block = __libc_malloc(size);
    if (counting && block != NULL) note_allocated(block, size);
    return block;
}

void *calloc(size_t count, size_t size) {
    void *block = __libc_calloc(count, size);
    if (counting && block != NULL) note_allocated(block, count * size);
    return block;
}

void *realloc(void *old, size_t size) {
    void *block = __libc_realloc(old, size);
    if (counting && block != NULL) {
        if (old != NULL) note_freed(old);
        note_allocated(block, size);
    }
    return block;
}

void free(void *block) {
    if (counting && block != NULL) note_freed(block);
    __libc_free(block);
}

int malloc_count_available(void) { return 1; }

void malloc_count_open(void) {
    for (int k = 0; k < max_blocks; ++k) held[k].block = NULL;
    held_bytes = 0;
    window.peak_bytes = 0;
    window.calls = 0;
    window.held_bytes = 0;
    window.overflow = 0;
    counting = 1;
}

struct malloc_window malloc_count_close(void) {
    counting = 0;
    window.held_bytes = held_bytes;
    return window;
}

#else

int malloc_count_available(void) { return 0; }
void malloc_count_open(void) {}
struct malloc_window malloc_count_close(void) {
    struct malloc_window none = {0, 0, 0, 0};
    return none;
}

#endif
