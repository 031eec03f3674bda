#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// Which Tesseract language models a recognition needs and which of them this machine has.
// Debian ships each model as its own package (tesseract-ocr-chi-sim holds chi_sim), installed
// as <model>.traineddata in the data folder. Pure except for looking at that folder.
struct TesseractLanguages {
    // The model for a language code: "zh-Hans"/"zh" chi_sim, "zh-Hant" chi_tra, "en" eng, "ja"
    // jpn, "ko" kor, also "fr" fra, "de" deu, "es" spa, "ru" rus, matched by language family
    // (region tags ignored: "en-GB" is eng, "zh-TW" chi_tra); absent for any other code.
    static std::optional<std::string> modelFor(std::string_view languageCode);
    // The Debian package that installs `model` ("chi_sim" → "tesseract-ocr-chi-sim").
    static std::string packageFor(std::string_view model);
    // $TESSDATA_PREFIX when set, else Debian's /usr/share/tesseract-ocr/5/tessdata.
    static std::filesystem::path defaultDataDirectory();
    static bool isInstalled(std::string_view model, const std::filesystem::path& dataDirectory);

    struct Plan {
        // The installed models to load, in order ("chi_sim+eng+jpn" form); empty when none is.
        std::string models;
        // Models wanted but not installed, in order.
        std::vector<std::string> missing;
    };
    // A hint with a model reads only that model; without a hint, or for a hint with no model of
    // its own, the default languages (chi_sim, eng, jpn). When the hint's model is missing the
    // installed defaults are read instead, so that recognition still finds what it can.
    static Plan plan(const std::optional<std::string>& languageHint,
                     const std::filesystem::path& dataDirectory);

    // "文字识别缺少语言数据，请安装 tesseract-ocr-jpn" (several packages joined with spaces, as
    // apt-get takes them); absent when nothing is missing.
    static std::optional<std::string> missingMessage(const std::vector<std::string>& models);
};

} // namespace quillora::platform
