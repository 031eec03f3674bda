#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

namespace quillora::test {

// Receives the addresses the program hands to the desktop's browser, in place of one:
// QDesktopServices::setUrlHandler("https", &catcher, "open").
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QString> opened;
public slots:
    void open(const QUrl& url);
};

} // namespace quillora::test
