#pragma once

#include "core/Engines/TranslationEngine.hpp"

#include <functional>
#include <vector>

namespace quillora {

// A generator that needs no model: replays the source text of a translation prompt, passed
// through `transform`, in pieces of `chunkSize` user-perceived characters.
class SimulatedTokenGenerator final : public TokenStreamGenerator {
public:
    SimulatedTokenGenerator(int chunkSize,
                            std::function<std::string(const std::string&)> transform);

    // Every piece is in the stream before it is returned; it never fails.
    Stream<std::string> generate(const std::string& prompt) const override;

    static std::vector<std::string> chunk(const std::string& text, int size);
    int chunkSize() const { return chunkSize_; }

private:
    int chunkSize_;
    std::function<std::string(const std::string&)> transform_;
};

} // namespace quillora
