/*
 * Checks that installing the platform language services gives core code a working Chinese
 * converter and source-language detection.
 */
#include "platform/language/LanguageServices.hpp"

#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(LanguageServices, installsTheSharedRecognizerAndConverter) {
    // Both shared objects outlive this test, so the earlier ones are saved here and put back at
    // the end.
    auto previousRecognizer = LanguageRecognizer::shared();
    auto previousConverter = ChineseScriptConverter::shared();
    platform::installLanguageServices();
    EXPECT_EQ(ChineseScript::convertedText("头发", "zh-Hans", "zh-Hant"), "頭髮");
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(
                  "Bonjour tout le monde, je voudrais un café s'il vous plaît.", "auto"),
              "fr");
    LanguageRecognizer::setShared(previousRecognizer);
    ChineseScriptConverter::setShared(previousConverter);
}
