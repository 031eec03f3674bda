/*
 * Feeds a built-in service's pane from the settings and the state of the local models. The view's
 * service identifier decides the wiring: "local.fast" gets the engine list, "local.llm" the model
 * card, and other services nothing. Each branch connects its signals and then calls its refresh
 * method once for the first fill; later changes run the same method, which hands the view complete
 * values again. User choices go straight to the settings.
 */
#include "app/UI/Settings/BuiltInServiceDetailPresenter.hpp"

#include "app/UI/Settings/BuiltInServiceDetailView.hpp"
#include "app/UI/Settings/ServiceEnablement.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"

namespace quillora::app {

namespace {
// "HF-Mirror（国内镜像）" → "HF-Mirror": the mirror's short name.
QString mirrorName() {
    // The cut is made at the full-width bracket. A name without one gives npos, so substr() keeps
    // it whole. The length is passed on explicitly because a string_view need not end in a null.
    const std::string_view full = displayName(ModelHubEndpoint::mirror);
    const std::string_view name = full.substr(0, full.find("（"));
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}
} // namespace

BuiltInServiceDetailPresenter::BuiltInServiceDetailPresenter(BuiltInServiceDetailView& view,
                                                             Dependencies dependencies)
    : QObject(&view), view_(view), deps_(std::move(dependencies)) {
    AppSettings* settings = deps_.settings;
    if (view.serviceID() == "local.fast") {
        connect(&view, &BuiltInServiceDetailView::defaultEngineChosen, this,
                [settings](const std::string& id) { settings->setDefaultEngineID(id); });
        connect(deps_.enablement, &ServiceEnablement::changed, this,
                &BuiltInServiceDetailPresenter::refreshDefaultEngines);
        // A model that becomes ready (or goes) adds or removes the local model's option.
        if (deps_.notifications)
            modelsChanged_ = deps_.notifications->addObserver(
                localModelsDidChangeNotification,
                [this](const NotificationHub::Notification&) { refreshDefaultEngines(); });
        refreshDefaultEngines();
    }
    if (view.serviceID() == "local.llm") {
        connect(&view, &BuiltInServiceDetailView::modelChosen, this,
                [settings](const std::string& id) { settings->setPreferredLocalModelID(id); });
        connect(&view, &BuiltInServiceDetailView::mirrorToggled, this,
                [settings](bool on) { settings->setPreferModelMirror(on); });
        // The lambda holds its own copy of the callback, and an empty one makes the press do
        // nothing.
        std::function<void()> open = deps_.openModelMarket;
        connect(&view, &BuiltInServiceDetailView::modelMarketRequested, this, [open] {
            if (open) open();
        });
        // Both branches store their registration in modelsChanged_. They cannot collide, because
        // the identifier matches at most one of them.
        if (deps_.notifications)
            modelsChanged_ = deps_.notifications->addObserver(
                localModelsDidChangeNotification,
                [this](const NotificationHub::Notification&) { refreshLocalModels(); });
        refreshLocalModels();
    }
}

// With a ready local model and two enabled cloud services the list has five entries; with neither
// it has two, the system translator and the dictionary.
void BuiltInServiceDetailPresenter::refreshDefaultEngines() {
    std::vector<BuiltInServiceDetailView::EngineOption> options = {
        {"local.fast", "本地极速（系统翻译）"}};
    if (deps_.localModelReady && deps_.localModelReady())
        options.emplace_back("local.llm", "本地大模型");
    options.emplace_back("dict.cambridge", "剑桥词典（查词）");
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all())
        if (deps_.enablement->isEnabled(d.id)) options.emplace_back(d.id, d.name);
    // The stored engine is passed on even when its option has gone, and the setting is not
    // rewritten. The choice therefore shows again once the option returns.
    view_.setDefaultEngineOptions(options, deps_.settings->defaultEngineID());
}

void BuiltInServiceDetailPresenter::refreshLocalModels() {
    // An unset callback reads as nothing installed, and below as no active model, so the card
    // falls back to its download state.
    const std::vector<ModelSpec> installed =
        deps_.installedModels ? deps_.installedModels() : std::vector<ModelSpec>{};
    std::optional<std::string> active;
    if (deps_.activeModel)
        if (auto model = deps_.activeModel()) active = model->id;
    view_.setLocalModels(installed, active);
    // Unset means able to run, so the badge then offers a download rather than claiming that this
    // machine cannot run a model.
    const bool canRun = !deps_.canRunLocalModel || deps_.canRunLocalModel();
    // Readiness is tested first, so a ready model shows green whatever canRun says. Only without
    // one does canRun choose between gray and orange.
    if (deps_.localModelReady && deps_.localModelReady())
        view_.setAvailability(QString::fromUtf8("已安装 · 可用"), ServiceColour::green);
    else if (!canRun)
        view_.setAvailability(QString::fromUtf8("本机无法运行"), ServiceColour::gray);
    else
        view_.setAvailability(QString::fromUtf8("未安装 · 可下载"), ServiceColour::orange);
    view_.setMirror(deps_.settings->preferModelMirror(), mirrorName());
}

} // namespace quillora::app
