/*
 * Creates one adapter for each language library and registers it behind its core interface, so
 * callers need neither library's headers.
 */
#include "platform/language/LanguageServices.hpp"

#include "platform/language/CLD2LanguageRecognizer.hpp"
#include "platform/language/OpenCCConverter.hpp"

#include <memory>

namespace quillora::platform {

void installLanguageServices() {
    LanguageRecognizer::setShared(std::make_shared<CLD2LanguageRecognizer>());
    ChineseScriptConverter::setShared(std::make_shared<OpenCCConverter>());
}

} // namespace quillora::platform
