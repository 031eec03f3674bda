/*
 * Formats the week's translation counts and the number of blocked requests as a Chinese text and
 * shows it in a message box with a copy button. text() only does the formatting; show() reads the
 * current numbers, closes an earlier box and keeps the new one in box_ for the next call.
 */
#include "app/App/PrivacyReport.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/Components/MessageIcon.hpp"
#include "core/Privacy/PrivacyGuard.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace quillora::app {

std::string PrivacyReport::text(const TranslationMetrics::WeekSummary& week, std::int64_t blocked) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    return "翎澜 · 隐私周报（" + week.weekKey + "）\n" + "本周完成翻译 " + n(week.total) +
           " 条：本地完成 " + n(week.localCount) + " 条（" +
           std::to_string(week.localSharePercent()) + "%），缓存即时命中 " + n(week.cacheHits) +
           " 条，云端处理 " + n(week.cloudCount) + " 条。\n" + "隐私模式累计拦截 " + n(blocked) +
           " 次网络请求（可在断网状态自行验证）。\n" +
           "以上统计全部在本机完成，不含任何原文内容，永不上传。";
}

void PrivacyReport::show() {
    // Built once per call, so the copy button writes exactly the text on display, even if the
    // counters have moved on since.
    const std::string report = text(TranslationMetrics::shared().weekSummary(),
                                    PrivacyGuard::shared().blockedRequestCount());
    // box_ reads as null once a closed box has been deleted, so a report dismissed earlier is not
    // touched.
    if (box_) box_->close();
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8("隐私周报"),
                                QString::fromUtf8("隐私周报"));
    box->setInformativeText(QString::fromStdString(report));
    showSymbol(*box, icons::Symbol::privacyReport);
    QPushButton* copy = box->addButton(QString::fromUtf8("复制"), QMessageBox::AcceptRole);
    box->addButton(QString::fromUtf8("关闭"), QMessageBox::RejectRole);
    box->setDefaultButton(copy);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("privacyReport"));
    // Modal for the user, but shown without a nested event loop: the menu command (or the
    // D-Bus call) that opened it returns at once.
    box->setWindowModality(Qt::ApplicationModal);
    // Captured in place of this: a click needs the writer alive, but not the report object.
    const ClipboardWriter* clipboard = &clipboard_;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [copy, report, clipboard](QAbstractButton* button) {
                         if (button == copy) clipboard->write(report);
                     });
    box_ = box;
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace quillora::app
