/*
 * Guards the process's recogniser with a mutex and returns it as a shared_ptr copy.
 */
#include "core/Models/LanguageRecognizer.hpp"

#include <mutex>

namespace quillora {
namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const LanguageRecognizer>& sharedRecognizer() {
    static std::shared_ptr<const LanguageRecognizer> recognizer;
    return recognizer;
}

} // namespace

void LanguageRecognizer::setShared(std::shared_ptr<const LanguageRecognizer> recognizer) {
    std::lock_guard lock(sharedMutex());
    // This may destroy the previous recogniser while the mutex is held, so its destructor must not
    // call shared() or setShared().
    sharedRecognizer() = std::move(recognizer);
}

std::shared_ptr<const LanguageRecognizer> LanguageRecognizer::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedRecognizer();
}

} // namespace quillora
