/*
 * Keeps the process's converter behind a mutex and hands out shared ownership, so a caller can go
 * on using its copy after a replacement.
 */
#include "core/Models/ChineseScriptConverter.hpp"

#include <mutex>

namespace quillora {
namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const ChineseScriptConverter>& sharedConverter() {
    // Built on first use, so setShared also works during another file's static initialisation.
    static std::shared_ptr<const ChineseScriptConverter> converter;
    return converter;
}

} // namespace

void ChineseScriptConverter::setShared(std::shared_ptr<const ChineseScriptConverter> converter) {
    std::lock_guard lock(sharedMutex());
    sharedConverter() = std::move(converter);
}

std::shared_ptr<const ChineseScriptConverter> ChineseScriptConverter::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedConverter();
}

} // namespace quillora
