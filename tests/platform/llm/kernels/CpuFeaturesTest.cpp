#include "platform/llm/kernels/CpuFeatures.hpp"

#include <gtest/gtest.h>

namespace quillora::platform::llm {
namespace {

// The compiler's runtime keeps its own cpuid/xgetbv probe; both must agree on this machine,
// whatever it has.
TEST(CpuFeatures, agreesWithTheCompilersOwnDetection) {
#if defined(__x86_64__)
    const auto& f = CpuFeatures::current();
    EXPECT_EQ(f.avx2, static_cast<bool>(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(f.fma, static_cast<bool>(__builtin_cpu_supports("fma")));
    EXPECT_EQ(f.avx512f, static_cast<bool>(__builtin_cpu_supports("avx512f")));
    EXPECT_EQ(f.avx512bw, static_cast<bool>(__builtin_cpu_supports("avx512bw")));
    EXPECT_EQ(f.avx512vnni, static_cast<bool>(__builtin_cpu_supports("avx512vnni")));
    if (f.hasAvx512Kernels()) {
        EXPECT_TRUE(f.hasAvx2Kernels());
    }
    EXPECT_FALSE(f.describe().empty());
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

} // namespace
} // namespace quillora::platform::llm
