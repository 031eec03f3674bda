// Threads: the store calls its handler on its writer's thread (or flush()'s caller's) and holds
// its failure lock while the handler runs; the handler only queues a call to this object's
// thread and never waits, so it cannot block the store. The destructor takes the handler away
// under that same lock, so once it returns no handler is running and none can queue a call to
// a destroyed object; calls queued before are dropped by Qt with the object.

#include "app/App/SettingsSaveNotice.hpp"

#include <QMetaObject>

#include <cerrno>

namespace quillora::app {

SettingsSaveNotice::SettingsSaveNotice(UserDefaults& defaults, Notify notify, QObject* parent)
    : QObject(parent), defaults_(defaults), notify_(std::move(notify)) {
    defaults_.setSaveFailureHandler([this](const UserDefaults::SaveFailure& failure) {
        QMetaObject::invokeMethod(
            this, [this, message = wording(failure)] { notify_(message); }, Qt::QueuedConnection);
    });
}

SettingsSaveNotice::~SettingsSaveNotice() {
    defaults_.setSaveFailureHandler(nullptr);
}

std::string SettingsSaveNotice::wording(const UserDefaults::SaveFailure& failure) {
    if (failure.error == 0) // the store keeps off the disk for this run
        return "设置未能保存：" + failure.message + "。更改只在本次运行中有效，详见日志。";
    std::string why;
    switch (failure.error) {
    case ENOSPC:
    case EDQUOT:
        why = "磁盘空间不足";
        break;
    case EROFS:
        why = "文件系统只读";
        break;
    case EACCES:
    case EPERM:
        why = "没有写入权限";
        break;
    default:
        // The writer's own words without the system's reason, which the log keeps.
        why = failure.message.substr(0, failure.message.find("："));
    }
    return "设置未能保存：" + why + "。更改在本次运行中仍有效，下次更改或退出时会再试。";
}

} // namespace quillora::app
