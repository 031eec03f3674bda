#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string_view>

class QVBoxLayout;

namespace quillora::app {

class SegmentedControl;

// The three kinds of services the services page gathers, in segment order.
enum class ServiceKind { translation, recognition, speech };
// The segment titles: "文本翻译", "文本识别", "语音合成".
std::string_view toRaw(ServiceKind kind);
// Absent for any text other than the three titles.
std::optional<ServiceKind> serviceKindFromRaw(std::string_view raw);

// The "服务" page of the settings window: a segmented picker of the three kinds above the
// kind's own split of list and detail, which the owner hands in. Interface thread only.
class ServicesSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit ServicesSettingsView(QWidget* parent = nullptr);

    ServiceKind kind() const { return kind_; }
    // Shows the kind's segment as chosen; reports nothing.
    void setKind(ServiceKind kind);
    // Shows `content` (taken) under the picker, deleting the content shown before.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    SegmentedControl* picker() const { return picker_; }

signals:
    void kindChosen(ServiceKind kind);

private:
    ServiceKind kind_ = ServiceKind::translation;
    SegmentedControl* picker_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
};

} // namespace quillora::app
