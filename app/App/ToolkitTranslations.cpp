/*
 * Loads Qt's own Chinese catalogue and installs it for the whole application, or logs its absence.
 */
#include "app/App/ToolkitTranslations.hpp"

#include "core/Logging/Log.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quillora::app {

bool installToolkitTranslations(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        Log::ui().notice("缺少 Qt 的中文翻译（%{public}s），系统对话框的按钮将显示英文",
                         folder.toStdString());
        // Deleted at once; as a child of the application it would otherwise linger until exit.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace quillora::app
