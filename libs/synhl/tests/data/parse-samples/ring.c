/* A fixed-size ring buffer of bytes, for the parser's recovery samples. */
#include <stddef.h>
#include <string.h>

#define RING_SIZE 64
#define MIN(a, b) ((a) < (b) ? (a) : (b))

typedef struct ring {
    unsigned char data[RING_SIZE];
    size_t head, tail;
    int (*on_full)(struct ring *r, void *user);
} ring_t;

enum ring_status { RING_OK = 0, RING_FULL = -1, RING_EMPTY = -2 };

/* Adding RING_SIZE first keeps the unsigned difference from going below zero: head 2 and tail 60
   give (2 + 64 - 60) % 64 = 6. */
static inline size_t ring_used(const ring_t *r) {
    return (r->head + RING_SIZE - r->tail) % RING_SIZE;
}

int ring_put(ring_t *r, const void *src, size_t n, void *user) {
    const unsigned char *p = (const unsigned char *)src;
    while (n > 0) {
        /* One slot stays free, so head == tail means empty and at most 63 bytes fit. */
        size_t room = RING_SIZE - 1 - ring_used(r);
        if (room == 0) {
            /* A callback that returns 0 must have made room, or the loop asks it again. */
            if (!r->on_full || r->on_full(r, user) != 0) return RING_FULL;
            continue;
        }
        /* Stops at the array's end; with head 60, ten bytes go in as 4 and then 6. */
        size_t chunk = MIN(n, MIN(room, RING_SIZE - r->head));
        memcpy(&r->data[r->head], p, chunk);
        r->head = (r->head + chunk) % RING_SIZE;
        p += chunk;
        n -= chunk;
    }
    return RING_OK;
}

int ring_get(ring_t *r, void *dst, size_t n) {
    unsigned char *out = dst;
    size_t got = 0;
    for (; got < n && r->tail != r->head; ++got) {
        out[got] = r->data[r->tail];
        r->tail = (r->tail + 1) % RING_SIZE;
    }
    switch (got) {
    /* Asking for zero bytes also ends here. */
    case 0:
        return RING_EMPTY;
    default:
        return (int)got;
    }
}
