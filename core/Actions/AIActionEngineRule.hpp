#pragma once

#include "core/Engines/CloudEngineCatalog.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Which cloud services may run an AI action. An action's request is an instruction for a
// language model (the rendered template and a system text); a machine-translation service
// would translate the instruction itself and hand back the prompt in another language, so
// only the chat-model services (OpenAI-compatible endpoints, Claude, Gemini) receive one. The
// local model is the other engine that runs actions; the caller decides between the two.
struct AIActionEngineRule {
    AIActionEngineRule() = delete;

    // True for the chat-model kinds.
    static bool runsPrompts(CloudEngineKind kind);
    // The first service of the catalogue, in catalogue order, that runs prompts and whose
    // identifier is among `enabledIDs`; absent when none is enabled.
    static std::optional<CloudEngineDescriptor>
    firstEnabledChatService(const std::vector<std::string>& enabledIDs);
};

} // namespace quillora
