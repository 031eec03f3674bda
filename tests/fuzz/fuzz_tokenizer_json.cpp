// tokenizer.json of any bytes: the streaming reader, the BPE tables, the pre-tokenizer's split
// rules and the added tokens. A file that loads encodes a text and decodes the ids back.
#include "FuzzFile.hpp"
#include "platform/llm/ModelContainer.hpp"
#include "platform/llm/tokenizer/Tokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillora::platform::llm;
    const quillora::fuzz::MemoryFile file(
        std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const Tokenizer tokenizer = Tokenizer::fromFile(file.path());
        for (std::string_view text : {"Hello, world! 你好 <|im_end|>\n", "  a\tb\r\n12345"}) {
            const auto ids = tokenizer.encode(text);
            (void)tokenizer.decode(ids);
            for (const auto id : ids)
                if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.vocabularySize())
                    __builtin_trap();
        }
        (void)tokenizer.encodeWithAddedTokens("<|im_start|>user\nhi<|im_end|>");
        (void)tokenizer.eosTokenIds();
    } catch (const ModelLoadError&) {
    }
    return 0;
}
