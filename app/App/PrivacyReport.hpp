#pragma once

#include "core/Metrics/TranslationMetrics.hpp"

#include <QPointer>

#include <cstdint>
#include <string>

#include <QMessageBox>

namespace quillora::app {

class ClipboardWriter;

// This week's local, cloud and cache counts and the requests privacy mode stopped, with a
// button that copies them. One report at a time, always current. Interface thread only.
class PrivacyReport final {
public:
    // The writer is borrowed for the report's lifetime.
    explicit PrivacyReport(const ClipboardWriter& clipboard) : clipboard_(clipboard) {}

    void show();
    QMessageBox* box() const { return box_; }

    static std::string text(const TranslationMetrics::WeekSummary& week, std::int64_t blocked);

private:
    const ClipboardWriter& clipboard_;
    QPointer<QMessageBox> box_;
};

} // namespace quillora::app
