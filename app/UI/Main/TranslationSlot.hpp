#pragma once

#include "core/Engines/EngineIDs.hpp"
#include "core/Logging/Log.hpp"

#include "app/UI/Main/DictionarySlotModel.hpp"
#include "app/UI/TranslationResultView/TranslationViewModel.hpp"

#include <QUuid>

#include <memory>
#include <string>

namespace quillora::app {

// One engine slot of the main translator window. A slot holds exactly one model: the
// dictionary model for "dict.cambridge", a translation view model for every other engine
// (including the AI action's "ai.action"). A fresh id gives a fresh card and a fresh run.
struct TranslationSlot {
    static constexpr const char* dictionaryEngineID = EngineIDs::cambridgeDictionary;
    static constexpr const char* aiActionEngineID = EngineIDs::aiAction;

    QUuid id = QUuid::createUuid();
    std::string engineID;
    std::shared_ptr<TranslationViewModel> viewModel;
    std::shared_ptr<DictionarySlotModel> dictionary;

    // The text the slot works on: the view model's source text or the dictionary's term.
    std::string text() const {
        if (viewModel) return viewModel->sourceText();
        if (dictionary) return dictionary->term();
        return {};
    }
};

} // namespace quillora::app
