#pragma once

#include "core/Base/Resources.hpp"
#include "core/Dictionaries/OfflineDictionaryStore.hpp"
#include "tests/support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quillora::test {

// The bundled word lists (fetched by scripts/fetch-data, which scripts/test runs first) and one
// database built from them, shared by every test of the process: building it takes a while,
// and no test writes to it.
struct RealDictionaryData {
    static constexpr const char* missingMessage =
        "the dictionary word lists are missing from resources/Dictionaries; run scripts/fetch-data";

    static std::optional<std::filesystem::path> cedictPath() {
        return Resources::path("Dictionaries/cedict_ts.u8");
    }
    static std::optional<std::filesystem::path> cmudictPath() {
        return Resources::path("Dictionaries/cmudict.dict");
    }
    static bool available() { return cedictPath() && cmudictPath(); }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The built database's path, or absent when the word lists are missing.
    static const std::optional<std::filesystem::path>& builtDatabase() {
        static TempDir folder("quillora-dictionaries");
        static const std::optional<std::filesystem::path> path =
            []() -> std::optional<std::filesystem::path> {
            if (!available()) return std::nullopt;
            const auto file = folder / std::string(OfflineDictionaryStore::fileName);
            OfflineDictionaryStore store(file.string());
            store.build(read(*cedictPath()), read(*cmudictPath()));
            return file;
        }();
        return path;
    }
};

} // namespace quillora::test
