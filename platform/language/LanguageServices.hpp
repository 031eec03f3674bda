#pragma once

namespace quillora::platform {

// Installs the process's language recogniser (CLD2) and Chinese script converter (OpenCC) as
// LanguageRecognizer::shared() and ChineseScriptConverter::shared(). Called once by the
// composition root before anything detects or converts; nothing is loaded until first use.
void installLanguageServices();

} // namespace quillora::platform
