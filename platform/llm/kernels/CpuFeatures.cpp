/*
 * Asks the processor through CPUID, and the operating system through XCR0, which vector sets can
 * be used, and caches the answer for the process. Detection starts with all flags false and
 * returns early at the first missing prerequisite, so a failed query leaves the later flags false.
 */
#include "platform/llm/kernels/CpuFeatures.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdint>

namespace quillora::platform::llm {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// xgetbv without -mxsave: the kernels' own files are the only ones built for wider sets.
std::uint64_t readXcr0() {
    std::uint32_t low = 0, high = 0;
    // Register 0 is selected through ecx; the result comes back split across edx and eax.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

CpuFeatures detect() {
    CpuFeatures f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    const bool fma = ecx & (1u << 12);
    const bool f16c = ecx & (1u << 29);
    // Without OSXSAVE the xgetbv instruction faults, so this test must come before readXcr0.
    if (!osxsave || !avx) return f;
    const std::uint64_t xcr0 = readXcr0();
    // Bits 1 and 2: SSE and AVX (upper halves of YMM) state.
    const bool osAvx = (xcr0 & 0x6) == 0x6;
    // Bits 5-7: opmask registers, upper halves of ZMM0-15, ZMM16-31.
    const bool osAvx512 = osAvx && (xcr0 & 0xE0) == 0xE0;
    if (!osAvx) return f;
    f.fma = fma;
    f.f16c = f16c;
    // Leaf 7 is read only if the processor reports it; older ones keep fma and f16c alone.
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = ebx & (1u << 5);
    if (osAvx512) {
        f.avx512f = ebx & (1u << 16);
        f.avx512dq = ebx & (1u << 17);
        f.avx512bw = ebx & (1u << 30);
        f.avx512vl = ebx & (1u << 31);
        f.avx512vnni = ecx & (1u << 11);
    }
    return f;
}
#else
CpuFeatures detect() {
    return {};
}
#endif

} // namespace

const CpuFeatures& CpuFeatures::current() {
    // Initialisation of a local static is thread-safe, so concurrent first callers are fine.
    static const CpuFeatures features = detect();
    return features;
}

std::string CpuFeatures::describe() const {
    std::string out;
    auto add = [&](bool present, const char* name) {
        if (!present) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    add(avx2, "avx2");
    add(fma, "fma");
    add(f16c, "f16c");
    add(avx512f, "avx512f");
    add(avx512bw, "avx512bw");
    add(avx512vl, "avx512vl");
    add(avx512dq, "avx512dq");
    add(avx512vnni, "avx512vnni");
    return out.empty() ? "none" : out;
}

} // namespace quillora::platform::llm
