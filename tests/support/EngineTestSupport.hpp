#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Models/ChineseScriptConverter.hpp"
#include "core/Models/TranslationResult.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Small helpers of the machine-translation engine tests: catching the engines' errors,
// switching privacy mode for one test, reading form bodies the way a service does, and a fake
// script converter.
namespace quillora::test {

// A non-streamed OpenAI chat-completions answer carrying `content`.
inline Reply chatAnswer(const std::string& content) {
    return Reply::json(200,
                       nlohmann::json{{"id", "chatcmpl-1"},
                                      {"object", "chat.completion"},
                                      {"choices",
                                       {{{"index", 0},
                                         {"message", {{"role", "assistant"}, {"content", content}}},
                                         {"finish_reason", "stop"}}}}}
                           .dump());
}

template <class F> CloudEngineError cloudError(F&& f) {
    try {
        f();
    } catch (const CloudEngineError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a CloudEngineError";
    return CloudEngineError::consentDenied();
}

// One scripted reply and what the engine must make of it: a translated text, an engine error,
// or, when neither is given, a JSON decoding error.
struct ReplyCase {
    Reply reply;
    std::optional<std::string> text;
    std::optional<CloudEngineError> error;
};

// Serves each case's reply to one translation in turn and checks the outcome.
inline void expectReplyCases(LoopbackServer& server, const std::string& method,
                             const std::string& path, const std::vector<ReplyCase>& cases,
                             const std::function<TranslationResult()>& translate) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        server.enqueue(method, path, cases[i].reply);
        if (cases[i].text)
            EXPECT_EQ(translate().text, *cases[i].text) << "case " << i;
        else if (cases[i].error)
            EXPECT_EQ(cloudError([&] { translate(); }), *cases[i].error) << "case " << i;
        else
            EXPECT_THROW(translate(), nlohmann::json::exception) << "case " << i;
    }
}

// True when `f` failed with the privacy refusal of the network session.
template <class F> bool refusedByPrivacyMode(F&& f) {
    try {
        f();
    } catch (const DomainError& e) {
        return e.domain() == PrivacyGuard::errorDomain;
    }
    return false;
}

inline CredentialProvider fixedCredential(std::optional<std::string> credential) {
    return [credential] { return credential; };
}

// Privacy mode on for the life of the object, then back to what it was.
class ScopedPrivacyMode {
public:
    ScopedPrivacyMode() : was_(PrivacyGuard::shared().isPrivacyMode()) {
        PrivacyGuard::shared().setPrivacyMode(true);
    }
    ~ScopedPrivacyMode() { PrivacyGuard::shared().setPrivacyMode(was_); }

private:
    bool was_;
};

// A form body decoded as a service decodes it: "+" is a space, %XX a byte. In order.
inline std::vector<std::pair<std::string, std::string>> formFields(const std::string& body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+')
                out += ' ';
            else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                out += s[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        std::size_t amp = body.find('&', start);
        std::string pair =
            body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        std::size_t eq = pair.find('=');
        fields.emplace_back(decode(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return fields;
}

// Converts a few fixed characters to Traditional; enough to see that a conversion happened.
class FakeTraditionalConverter : public ChineseScriptConverter {
public:
    std::optional<std::string> convert(std::string_view text, Transform transform) const override {
        if (transform != Transform::simplifiedToTraditional) return std::string(text);
        std::string out(text);
        for (auto [from, to] : {std::pair{"这", "這"}, {"语", "語"}, {"汉", "漢"}}) {
            for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
                out.replace(at, std::string_view(from).size(), to);
        }
        return out;
    }
};

// Installs a converter (or none) as the shared one for the life of the object.
class ScopedConverter {
public:
    explicit ScopedConverter(std::shared_ptr<const ChineseScriptConverter> converter)
        : previous_(ChineseScriptConverter::shared()) {
        ChineseScriptConverter::setShared(std::move(converter));
    }
    ~ScopedConverter() { ChineseScriptConverter::setShared(previous_); }

private:
    std::shared_ptr<const ChineseScriptConverter> previous_;
};

} // namespace quillora::test
