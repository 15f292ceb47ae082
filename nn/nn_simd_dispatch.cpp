// Chooses the set of inner loops, once, on first use: the preferred one the
// CPU runs.
#include <atomic>

#include "nn_simd.h"

#if defined(CALYX_NN_AVX2)
#include <cpuid.h>
#endif

namespace calyx_nn {
namespace {

std::atomic<const kernel_set *> g_active{nullptr};

#if defined(CALYX_NN_AVX2)
// F16C (half-precision conversion), CPUID leaf 1, ECX bit 29; asked
// directly since not every compiler's feature query knows its name.
bool cpu_has_f16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29)) != 0;
}
#endif

const kernel_set *preferred() {
    for (kernel_isa isa : kPreference)
        if (const kernel_set *k = kernels_for(isa)) return k;
    return &kernels_scalar;
}

}  // namespace

const kernel_set *kernels_for(kernel_isa isa) {
    switch (isa) {
    case isa_scalar:
        return &kernels_scalar;
    case isa_vec4:
#if defined(CALYX_NN_HAVE_VEC4)
        return &kernels_vec4;
#else
        return nullptr;
#endif
    case isa_avx2:
#if defined(CALYX_NN_AVX2)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpu_has_f16c())
            return &kernels_avx2;
#endif
        return nullptr;
    case isa_avx512:
#if defined(CALYX_NN_AVX512)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma"))
            return &kernels_avx512;
#endif
        return nullptr;
    default:
        return nullptr;
    }
}

const kernel_set &active_kernels() {
    const kernel_set *k = g_active.load(std::memory_order_relaxed);
    if (k == nullptr) {
        k = preferred();
        g_active.store(k, std::memory_order_relaxed);
    }
    return *k;
}

bool select_kernels(kernel_isa isa) {
    const kernel_set *k = kernels_for(isa);
    if (k == nullptr) return false;
    g_active.store(k, std::memory_order_relaxed);
    return true;
}

void select_preferred_kernels() { g_active.store(preferred(), std::memory_order_relaxed); }

}  // namespace calyx_nn
