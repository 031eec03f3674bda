/*
 * Builds a result's caption from its kind, adding the stored name for the cloud and dictionary
 * kinds alone.
 */
#include "core/Models/ProcessingPath.hpp"

namespace quillora {

std::string ProcessingPath::label() const {
    switch (kind_) {
    case Kind::cloud:
        return "云端 · " + name_;
    case Kind::dictionary:
        return "词典 · " + name_;
    case Kind::system:
        return "系统翻译";
    case Kind::localFast:
        return "本地极速";
    case Kind::localLLM:
        return "本地大模型";
    }
    return {};
}

} // namespace quillora
