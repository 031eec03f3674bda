#pragma once

// The kernel paths this CPU supports, and forcing one for the length of a scope: kernel tests run
// each path against the same reference.

#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include <vector>

namespace quillora::platform::llm {

inline std::vector<KernelPath> supportedPaths() {
    std::vector<KernelPath> paths;
    for (auto p : {KernelPath::scalar, KernelPath::avx2, KernelPath::avx512vnni})
        if (isKernelPathSupported(p)) paths.push_back(p);
    return paths;
}

class ForcedPath {
public:
    explicit ForcedPath(KernelPath p) { setKernelPathForTesting(p); }
    ~ForcedPath() { setKernelPathForTesting(std::nullopt); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

} // namespace quillora::platform::llm
