// Counts heap allocations made while counting is on, for tests that prove
// a call real-time safe (no malloc, calloc, realloc, aligned allocation or
// operator new). Include it in exactly one source file of a test program: it
// replaces the C allocator of the whole program, forwarding to glibc's own
// functions. Sanitizer builds bring their own allocator, so there it counts
// nothing and ALLOC_COUNTER_ACTIVE is 0: tests skip themselves.
#ifndef CALYX_TESTS_ALLOC_COUNTER_H
#define CALYX_TESTS_ALLOC_COUNTER_H

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
#define ALLOC_COUNTER_ACTIVE 0
#else
#define ALLOC_COUNTER_ACTIVE 1
#endif

namespace alloc_counter {

inline std::atomic<bool> &counting() {
    static std::atomic<bool> on{false};
    return on;
}
inline std::atomic<long> &count() {
    static std::atomic<long> n{0};
    return n;
}
inline void note() {
    if (counting().load(std::memory_order_relaxed)) count().fetch_add(1);
}

// Allocations made by `f`.
template <typename F>
long during(F &&f) {
    count() = 0;
    counting() = true;
    f();
    counting() = false;
    return count().load();
}

}  // namespace alloc_counter

#if ALLOC_COUNTER_ACTIVE
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    alloc_counter::note();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t s) {
    alloc_counter::note();
    return __libc_calloc(n, s);
}
void *realloc(void *p, size_t n) {
    alloc_counter::note();
    return __libc_realloc(p, n);
}
void *memalign(size_t a, size_t n) {
    alloc_counter::note();
    return __libc_memalign(a, n);
}
void *aligned_alloc(size_t a, size_t n) {
    alloc_counter::note();
    return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
    alloc_counter::note();
    void *p = __libc_memalign(a, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void *p) { __libc_free(p); }
}
#endif

#endif  // CALYX_TESTS_ALLOC_COUNTER_H
