/*
 * Maps language tags to Tesseract model names and works out which models can be loaded and which
 * are missing on disk. plan() turns the hint, or else the default list, into models, checks the
 * file of each and joins those present; its missing list is in the form missingMessage() takes to
 * name the packages. No scan result is kept, so a model installed while the program runs counts at
 * the next call.
 */
#include "platform/vision/TesseractLanguages.hpp"

#include "core/Models/TranslationSourceDetector.hpp"
#include "core/Providers/TextRecognizer.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quillora::platform {

// Chinese is decided on the whole tag, not on its family: zh-TW contains TW and gives chi_tra,
// while zh-CN matches none of the four and gives chi_sim.
std::optional<std::string> TesseractLanguages::modelFor(std::string_view languageCode) {
    const std::string family = TranslationSourceDetector::family(languageCode);
    if (family == "zh") {
        // Traditional when the tag says so by script or by a region that writes it.
        for (std::string_view traditional : {"Hant", "TW", "HK", "MO"})
            if (languageCode.find(traditional) != std::string_view::npos) return "chi_tra";
        return "chi_sim";
    }
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"en", "eng"}, {"ja", "jpn"}, {"ko", "kor"}, {"fr", "fra"},
        {"de", "deu"}, {"es", "spa"}, {"ru", "rus"},
    };
    for (const auto& [code, model] : table)
        if (family == code) return std::string(model);
    return std::nullopt;
}

// Debian package names cannot contain an underscore, so chi_tra becomes tesseract-ocr-chi-tra.
std::string TesseractLanguages::packageFor(std::string_view model) {
    std::string name(model);
    std::replace(name.begin(), name.end(), '_', '-');
    return "tesseract-ocr-" + name;
}

std::filesystem::path TesseractLanguages::defaultDataDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

bool TesseractLanguages::isInstalled(std::string_view model,
                                     const std::filesystem::path& dataDirectory) {
    // With the error code, a folder that cannot be read counts as a missing model instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(dataDirectory / (std::string(model) + ".traineddata"),
                                            error);
}

TesseractLanguages::Plan TesseractLanguages::plan(const std::optional<std::string>& languageHint,
                                                  const std::filesystem::path& dataDirectory) {
    std::vector<std::string> defaults;
    for (std::string_view code : TextRecognizer::defaultLanguages)
        if (auto model = modelFor(code)) defaults.push_back(*model);

    std::vector<std::string> wanted = defaults;
    // A hint without a model leaves the defaults in place.
    if (languageHint)
        if (auto model = modelFor(*languageHint)) wanted = {*model};

    Plan plan;
    std::vector<std::string> installed;
    for (const std::string& model : wanted) {
        if (isInstalled(model, dataDirectory))
            installed.push_back(model);
        else
            plan.missing.push_back(model);
    }
    // Installed defaults stand in for a hinted model that is absent, while the missing list still
    // names it. With the hint fr, no fra file and eng the one default on disk, models is "eng" and
    // missing holds "fra".
    if (installed.empty() && wanted != defaults)
        for (const std::string& model : defaults)
            if (isInstalled(model, dataDirectory)) installed.push_back(model);
    // Tesseract takes several languages joined by a plus sign, as in chi_sim+eng; with nothing
    // installed the string stays empty.
    for (const std::string& model : installed)
        plan.models += (plan.models.empty() ? "" : "+") + model;
    return plan;
}

std::optional<std::string>
TesseractLanguages::missingMessage(const std::vector<std::string>& models) {
    if (models.empty()) return std::nullopt;
    std::string packages;
    for (const std::string& model : models)
        packages += (packages.empty() ? "" : " ") + packageFor(model);
    return "文字识别缺少语言数据，请安装 " + packages;
}

} // namespace quillora::platform
