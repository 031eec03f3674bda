#pragma once

#include <string>

namespace quillora::platform::llm {

// What the processor and the operating system together allow. An instruction set counts only if
// the OS also saves its registers on a context switch (XCR0), as a VM or a kernel booted with
// AVX-512 disabled may offer the CPUID bit without the state.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512dq = false;
    bool avx512vnni = false;

    // Everything the AVX2 kernels are compiled for (-mavx2 -mfma -mf16c).
    bool hasAvx2Kernels() const { return avx2 && fma && f16c; }
    // Everything the AVX-512 kernels are compiled for.
    bool hasAvx512Kernels() const {
        return hasAvx2Kernels() && avx512f && avx512bw && avx512vl && avx512dq && avx512vnni;
    }

    // Read once per process.
    static const CpuFeatures& current();
    // For logs and benchmark output, e.g. "avx2 fma f16c avx512f ...".
    std::string describe() const;
};

} // namespace quillora::platform::llm
