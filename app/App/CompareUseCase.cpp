/*
 * Gathers the engines that can translate right now into a list of columns and hands it, with the
 * text and the language pair, to the compare window. Optional sources that are missing simply add
 * no column, so the list holds at least the on-device one.
 */
#include "app/App/CompareUseCase.hpp"

#include "app/Platform/EngineManager.hpp"
#include "app/UI/Compare/CompareWindowController.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/LocalLLMEngine.hpp"

namespace quillora::app {

CompareUseCase::CompareUseCase(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

// Defined here, where CompareWindowController is complete; the header only declares it, and
// unique_ptr needs the full type to delete it.
CompareUseCase::~CompareUseCase() = default;

std::vector<CompareColumn> CompareUseCase::columns() const {
    std::vector<CompareColumn> list;
    list.push_back(
        {EngineIDs::localApple, onDeviceTitle, true,
         CompareColumn::OnDevice{deps_.systemTranslator, deps_.packPrompter, deps_.clock}});
    // Two tests are needed: calling an empty std::function throws, and a set one may still return
    // null.
    if (deps_.localModel) {
        if (std::shared_ptr<const LocalLLMEngine> local = deps_.localModel())
            list.push_back(
                {EngineIDs::localLLM, local->displayName(), true, CompareColumn::Engine{local}});
    }
    if (deps_.dictionary)
        list.push_back({EngineIDs::cambridgeDictionary, deps_.dictionary->displayName(), false,
                        CompareColumn::Engine{deps_.dictionary}});
    if (deps_.engineManager) {
        // Every service of the catalogue is a cloud column, Ollama too: its address may point
        // at any machine, so a catalogue flag cannot tell that the text stays on this one.
        for (EnginePtr engine : deps_.engineManager->enabledCloudEngines())
            list.push_back({engine->id(), engine->displayName(), false,
                            CompareColumn::Engine{std::move(engine)}});
    }
    return list;
}

void CompareUseCase::open(const std::string& text) {
    // Needs the clipboard set by the first opening; later ones reuse the window.
    if (!window_) window_ = std::make_unique<CompareWindowController>(*deps_.clipboard);
    window_->show(text, deps_.settings->sourceLanguage(), deps_.settings->targetLanguage(),
                  columns());
}

} // namespace quillora::app
