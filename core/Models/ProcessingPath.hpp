#pragma once

#include <string>

namespace quillora {

// Where a translation was made, as the result views caption it.
class ProcessingPath {
public:
    enum class Kind { cloud, dictionary, system, localFast, localLLM };

    static ProcessingPath cloud(std::string name) { return {Kind::cloud, std::move(name)}; }
    static ProcessingPath dictionary(std::string name) {
        return {Kind::dictionary, std::move(name)};
    }
    static ProcessingPath system() { return {Kind::system, {}}; }
    static ProcessingPath localFast() { return {Kind::localFast, {}}; }
    static ProcessingPath localLLM() { return {Kind::localLLM, {}}; }

    Kind kind() const { return kind_; }
    // The service or dictionary name of the cloud and dictionary cases; empty otherwise.
    const std::string& name() const { return name_; }

    // "云端 · DeepL", "词典 · …", "系统翻译", "本地极速", "本地大模型".
    std::string label() const;
    bool isLocal() const { return kind_ != Kind::cloud && kind_ != Kind::dictionary; }

    bool operator==(const ProcessingPath&) const = default;

private:
    ProcessingPath(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

} // namespace quillora
