#pragma once

namespace quillora::platform::llm::kernels {

// AVX2 + FMA versions of the attention's float loops (dot, weighted sum), defined in
// VectorOps_avx2.cpp; only called when CpuFeatures says so. The portable versions are dot and
// addScaled in model/Linear.hpp, which choose between them.
float dotAvx2(const float* a, const float* b, int n);
void addScaledAvx2(float* out, const float* v, float w, int n);

} // namespace quillora::platform::llm::kernels
