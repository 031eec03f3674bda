/*
 * Owns the market window together with the two models it displays, and makes all three inside
 * build(). show() is the entry point: it refreshes the market model of an existing window, then
 * hands window_ and the builder to presentSingletonWindow(). The view holds references to both
 * models, so they are created before it and must outlive it.
 */
#include "app/UI/ModelMarket/ModelMarketWindowController.hpp"

#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/UI/ModelMarket/LanguagePackModel.hpp"
#include "app/UI/ModelMarket/ModelMarketModel.hpp"
#include "app/UI/ModelMarket/ModelMarketView.hpp"
#include "app/UI/WindowPresentation/WindowPresentation.hpp"
#include "core/Base/Clock.hpp"

#include <QVBoxLayout>
#include <QWidget>

namespace quillora::app {

ModelMarketWindowController::ModelMarketWindowController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    // build() dereferences the clock, so a null one is replaced up front.
    if (!deps_.clock) deps_.clock = &Clock::system();
}

ModelMarketWindowController::~ModelMarketWindowController() {
    window_.reset(); // the views go before the models they show
}

void ModelMarketWindowController::show() {
    if (window_) market_->refresh(); // a new window reads everything as it is made
    presentSingletonWindow(window_, [this] { return build(); });
}

std::unique_ptr<QWidget> ModelMarketWindowController::build() {
    // Without a profile function the market gets a default HardwareProfile.
    ModelMarketModel::Dependencies market{
        deps_.settings,    deps_.installs,
        deps_.downloads,   deps_.notifications,
        deps_.activeModel, deps_.profile ? deps_.profile() : HardwareProfile{}};
    market_ = std::make_unique<ModelMarketModel>(std::move(market));
    // languagePacks is dereferenced here and so must be set before the first show().
    packs_ = std::make_unique<LanguagePackModel>(*deps_.languagePacks, deps_.translator,
                                                 deps_.installer, *deps_.clock);
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("modelMarketWindow"));
    window->setWindowTitle(QStringLiteral("翎澜 · 本地模型市场"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the view; view_ is valid only as long as window_ is.
    view_ = new ModelMarketView(*market_, *packs_, window.get());
    layout->addWidget(view_);
    window->resize(600, 480);
    // Without a clipboard the copy request is dropped.
    connect(view_, &ModelMarketView::copyRequested, this, [this](const QString& text) {
        if (deps_.clipboard) deps_.clipboard->write(text.toStdString());
    });
    return window;
}

} // namespace quillora::app
