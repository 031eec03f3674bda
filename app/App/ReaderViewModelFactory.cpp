/*
 * Assembles the reader's view model and decides which engine serves each choice made in it.
 * makeReaderViewModel() passes in callbacks for resolving engines, fetching pages, importing
 * documents and listing engines. resolve() turns an engine identifier into a cloud engine, the
 * local model or on-device translation, with a notice when the choice could not be honoured.
 * Privacy mode is read afresh on each call of resolve() and engineOptions(), so switching it
 * affects the next request.
 */
#include "app/App/ReaderViewModelFactory.hpp"

#include "app/Platform/EngineManager.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Providers/TextRecognizer.hpp"
#include "core/Reader/DocumentImporter.hpp"
#include "core/Reader/PDFDocument.hpp"
#include "core/Reader/WebPageFetcher.hpp"
#include "core/Routing/RoutingAdvisor.hpp"

namespace quillora::app {

ReaderViewModelFactory::ReaderViewModelFactory(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

ReaderViewModelFactory::~ReaderViewModelFactory() = default;

std::unique_ptr<ReaderViewModel>
ReaderViewModelFactory::makeReaderViewModel(QObject* parent) const {
    // The callbacks that use this carry a weak token and test it first. Once it has expired they
    // answer with on-device translation or an empty list and leave the factory alone.
    std::weak_ptr<int> alive = alive_;
    auto resolveEngine = [this, alive](const std::string& id) {
        if (alive.expired()) return ReaderViewModel::EngineResolution::onDevice();
        return resolve(id);
    };
    // Copies, not the factory: these run on the view model's background threads.
    auto fetchHTML = [session = deps_.session](const std::string& url,
                                               WebPageFetcher::Origin origin,
                                               std::stop_token stop) {
        return WebPageFetcher(*session).fetchHTML(url, origin, std::move(stop));
    };
    auto importDocument = [opener = deps_.pdfOpener, recognizer = deps_.recognizer](
                              const std::filesystem::path& file, std::stop_token stop) {
        return DocumentImporter(opener.get(), recognizer.get()).load(file, std::move(stop));
    };
    auto viewModel = std::make_unique<ReaderViewModel>(
        *deps_.settings, std::move(resolveEngine), std::move(fetchHTML), std::move(importDocument),
        deps_.services, parent);
    viewModel->setEngineOptionsProvider([this, alive] {
        if (alive.expired()) return std::vector<EngineOption>{};
        return engineOptions();
    });
    viewModel->setOpenSettings([open = deps_.openSettings] {
        if (open) open();
    });
    // Comes after the provider is set, so that the refresh can already ask it for the list.
    viewModel->refreshEngineOptions();
    return viewModel;
}

ReaderViewModel::EngineResolution ReaderViewModelFactory::resolve(const std::string& id) const {
    using Resolution = ReaderViewModel::EngineResolution;
    const bool knownCloud = CloudEngineCatalog::descriptor(id).has_value();
    // Privacy mode turns away a known cloud engine before any routing, so no cloud engine is built
    // for it.
    if (PrivacyGuard::shared().isPrivacyMode() && knownCloud)
        return Resolution::onDevice(std::string(privacyNotice));

    // Fetched once, so the engine whose presence the route is based on is the same one returned
    // below.
    std::shared_ptr<const LocalLLMEngine> local =
        deps_.localLLMEngine ? deps_.localLLMEngine() : nullptr;
    const bool enabled = deps_.engineManager && deps_.engineManager->isEnabled(id);
    const RouteDecision decision = RoutingAdvisor::route(id, local != nullptr, knownCloud, enabled);

    switch (decision.target.kind) {
    case RouteTarget::Kind::cloud:
        // Without a descriptor, a manager or a built engine, control leaves the switch and ends in
        // the notice at the bottom.
        if (auto descriptor = CloudEngineCatalog::descriptor(decision.target.engineID);
            descriptor && deps_.engineManager) {
            // Built with the consent question around it.
            if (EnginePtr engine = deps_.engineManager->makeCloudEngine(*descriptor))
                return Resolution::withEngine(std::move(engine));
        }
        break;
    case RouteTarget::Kind::localLLM:
        if (local) return Resolution::withEngine(std::move(local));
        break;
    case RouteTarget::Kind::systemLocal:
    case RouteTarget::Kind::dictionary:
        // On-device translation is what was asked for only when the identifier is localFast;
        // another choice routed here gets the notice with the reasons.
        if (id == EngineIDs::localFast) return Resolution::onDevice();
        break;
    }
    // The separator goes before each reason but the first: "a" and "b" give "a、b", and no reasons
    // leave the brackets empty.
    std::string reasons;
    for (const std::string& reason : decision.reasons)
        reasons += (reasons.empty() ? "" : "、") + reason;
    return Resolution::onDevice("所选引擎当前不可用（" + reasons + "），已用本地极速翻译");
}

std::vector<ReaderViewModelFactory::EngineOption> ReaderViewModelFactory::engineOptions() const {
    std::vector<EngineOption> options =
        deps_.slotEngineOptions ? deps_.slotEngineOptions() : std::vector<EngineOption>{};
    std::erase_if(options, [](const EngineOption& option) {
        return option.id == EngineIDs::cambridgeDictionary;
    });
    // In privacy mode only the fast on-device engine and the local model stay listed, and only if
    // the slot list held them.
    if (PrivacyGuard::shared().isPrivacyMode())
        std::erase_if(options, [](const EngineOption& option) {
            return option.id != EngineIDs::localFast && option.id != EngineIDs::localLLM;
        });
    return options;
}

} // namespace quillora::app
