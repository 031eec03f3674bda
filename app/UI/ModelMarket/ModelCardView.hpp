#pragma once

#include "app/UI/ModelMarket/ModelMarketModel.hpp"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace quillora::app {

// One model of the market: name and quantisation with its badges ("推荐默认", "可流畅运行" or
// "内存偏低"), category and licence, size and memory, and the footer of its state: installed
// ("使用中" or "已安装" with "使用" and "删除"), downloading (a busy spinner and "取消"; the status
// line says how far) or neither
// ("下载 4.2GB"), with the status line under it.
class ModelCardView final : public QWidget {
    Q_OBJECT
public:
    explicit ModelCardView(const ModelMarketModel::Card& card, QWidget* parent = nullptr);

    void show(const ModelMarketModel::Card& card);
    const std::string& modelID() const { return id_; }

    // For tests and screenshots.
    QPushButton* downloadButton() const { return download_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* useButton() const { return use_; }
    QPushButton* removeButton() const { return remove_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* stateLabel() const { return state_; }
    QLabel* statusLabel() const { return status_; }
    QStringList badges() const;

signals:
    void downloadRequested(const std::string& id);
    void cancelRequested(const std::string& id);
    void useRequested(const std::string& id);
    void removeRequested(const std::string& id);

private:
    QLabel* badge(const QString& text, const QColor& colour);

    std::string id_;
    QHBoxLayout* badgeRow_ = nullptr;
    std::vector<QLabel*> badges_;
    QLabel* stateIcon_ = nullptr;
    QLabel* state_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace quillora::app
