#pragma once

#include "core/Actions/AIAction.hpp"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quillora::app {

// The form in which the user writes a custom AI action or changes one: name, icon name,
// the kind of engine that runs it and the prompt template. It never touches the store and
// never closes itself: "取消" and the primary button hand the outcome to `onDone` (nothing
// for a cancel), and the palette that shows it saves and closes. The primary button ("创建"
// or "保存") is enabled only while the trimmed name is not empty and the template holds
// "{{text}}". Interface thread only.
class AIActionEditorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 380;
    static constexpr int minimumTemplateHeight = 110;

    struct Create {
        std::string name;
        std::string icon;
        std::string promptTemplate;
        AIAction::EngineBinding binding = AIAction::EngineBinding::auto_;
        bool operator==(const Create&) const = default;
    };
    // The edited action, whole: same identifier and built-in flag, new fields.
    struct Update {
        AIAction action;
        bool operator==(const Update&) const = default;
    };
    using Result = std::variant<Create, Update>;
    using Done = std::function<void(std::optional<Result> result)>;

    // With an action the form shows its fields for editing; without one, a new action (no
    // name, the icon "sparkles", the default template, the binding "自动").
    AIActionEditorView(std::optional<AIAction> action, Done onDone, QWidget* parent = nullptr);

    bool isEditing() const { return action_.has_value(); }
    bool isValid() const;
    AIAction::EngineBinding binding() const { return binding_; }
    void setBinding(AIAction::EngineBinding binding);

    // Pieces, for tests.
    QLabel* titleLabel() const { return title_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* iconField() const { return icon_; }
    QPlainTextEdit* templateEditor() const { return template_; }
    QPushButton* bindingButton(AIAction::EngineBinding binding) const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* primaryButton() const { return primary_; }

private:
    void refreshValidity();
    void submit();

    const std::optional<AIAction> action_;
    Done onDone_;
    AIAction::EngineBinding binding_ = AIAction::EngineBinding::auto_;

    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* icon_ = nullptr;
    std::array<QPushButton*, 3> bindings_{};
    QPlainTextEdit* template_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
};

} // namespace quillora::app
