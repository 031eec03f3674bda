#include "app/UI/Settings/CloudServiceDetailPresenter.hpp"

#include "app/App/CloudServiceVerification.hpp"
#include "app/App/LocalServerModels.hpp"
#include "app/Platform/EngineManager.hpp"
#include "app/UI/Settings/CloudServiceDetailView.hpp"
#include "app/UI/Settings/CredentialInputs.hpp"
#include "app/UI/Settings/CredentialReader.hpp"
#include "app/UI/Settings/ServiceEnablement.hpp"
#include "app/UI/Settings/VendorHelpLinks.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <algorithm>

namespace quillora::app {

namespace {
constexpr const char* modelListFailed = "无法获取模型列表——请确认 Ollama 正在运行";
constexpr const char* noModels = "Ollama 里还没有模型（终端执行 ollama pull <模型名>）";
} // namespace

CloudServiceDetailPresenter::CloudServiceDetailPresenter(CloudServiceDetailView& view,
                                                         Dependencies dependencies)
    : QObject(&view), view_(view), deps_(std::move(dependencies)) {
    const CloudEngineDescriptor& d = view.descriptor();
    // A service without credential fields shows none, so it has nothing to read.
    if (!d.keyFieldLabels.empty())
        (new CredentialReader(*view.credentials(), deps_.engines->config().secrets(), d.id,
                              d.keyFieldLabels.size()))
            ->read();
    view.setBaseURL(deps_.engines->baseURLOverride(d.id).value_or(d.defaultBaseURL));
    view.setModel(deps_.engines->modelOverride(d.id).value_or(d.defaultModel.value_or("")));
    view.setServiceEnabled(deps_.enablement->isEnabled(d.id));
    // A test started from a pane that was left is still running: say so.
    if (deps_.verification->isRunning(d.id)) view.setStatus({VerifyStatus::Kind::testing, {}});

    const std::string id = d.id;
    connect(&view, &CloudServiceDetailView::verifyRequested, this,
            &CloudServiceDetailPresenter::verify);
    connect(&view, &CloudServiceDetailView::enableRequested, this,
            &CloudServiceDetailPresenter::requestEnabled);
    connect(&view, &CloudServiceDetailView::loadModelsRequested, this,
            &CloudServiceDetailPresenter::loadLocalModels);
    std::function<void(const std::string&)> open = deps_.openURL;
    connect(&view, &CloudServiceDetailView::helpRequested, this, [open, id] {
        if (auto url = VendorHelpLinks::helpURL(id); url && open) open(*url);
    });
    ServiceEnablement* enablement = deps_.enablement;
    connect(enablement, &ServiceEnablement::changed, this,
            [this, enablement, id] { view_.setServiceEnabled(enablement->isEnabled(id)); });
    connect(enablement, &ServiceEnablement::refused, this,
            [this, id](const std::string& serviceID, const std::string& message) {
                if (serviceID != id) return;
                keyringRefusal_ = {VerifyStatus::Kind::failed, message};
                view_.setStatus(keyringRefusal_);
            });
    // The keyring's refusal says the stored credential could not be read; once a read of it
    // succeeds (重新读取), that is no longer so, and the line goes unless something replaced it.
    connect(view.credentials(), &CredentialInputs::storedChanged, this, [this] {
        if (!credentialRead()) return;
        if (view_.status() == keyringRefusal_) view_.setStatus({});
        keyringRefusal_ = {};
    });
    connect(deps_.verification, &CloudServiceVerification::finished, this,
            [this, id](const std::string& serviceID, bool passed, const std::string& message) {
                if (serviceID != id) return;
                view_.setStatus(
                    {passed ? VerifyStatus::Kind::ok : VerifyStatus::Kind::failed, message});
            });
}

bool CloudServiceDetailPresenter::credentialRead() const {
    return view_.credentials()->stored() == CredentialInputs::Stored::read;
}

void CloudServiceDetailPresenter::verify() {
    const CloudEngineDescriptor& d = view_.descriptor();
    // Inputs that do not hold the stored credential (not read yet, or unreadable) would store
    // their emptiness over it: no press until they do. A pane without credential fields leaves
    // the stored credential alone.
    std::optional<std::vector<std::string>> fields;
    if (!d.keyFieldLabels.empty()) {
        if (!credentialRead()) return;
        fields = view_.fields();
    }
    view_.setStatus({VerifyStatus::Kind::testing, {}});
    deps_.verification->start(d, {fields, view_.baseURL(), view_.model()});
}

void CloudServiceDetailPresenter::requestEnabled(bool on) {
    const CloudEngineDescriptor& d = view_.descriptor();
    if (on && !d.keyFieldLabels.empty()) {
        // Inputs not read say nothing: the stored credential decides, as in the list, where a
        // keyring that does not answer is said so.
        if (!credentialRead()) {
            deps_.enablement->request(d.id, true, true);
            return;
        }
        // The inputs count, stored or not: the switch neither stores them nor tests them.
        if (CloudCredential::join(view_.fields()).empty()) {
            view_.setStatus({VerifyStatus::Kind::failed, "请先填写凭据并验证"});
            return;
        }
    }
    deps_.enablement->set(d.id, on);
}

void CloudServiceDetailPresenter::loadLocalModels() {
    const std::optional<std::string> url = LocalServerModels::tagsURL(view_.baseURL());
    if (!url) return;
    const std::uint64_t request = ++modelListRequest_;
    NetworkService* session = deps_.session;
    runOffMainThread(
        alive_, [session, address = *url] { return session->data(HTTPRequest::get(address)).body; },
        [this, request](std::optional<std::string> body, std::exception_ptr) {
            // A newer request's answer is what the pane shows; this one came too late.
            if (request != modelListRequest_) {
                emit modelListSettled();
                return;
            }
            std::vector<std::string> names;
            bool decoded = false;
            if (body) {
                try {
                    names = LocalServerModels::parseTags(*body);
                    decoded = true;
                } catch (const std::exception&) {
                }
            }
            if (!decoded) {
                view_.setStatus({VerifyStatus::Kind::failed, modelListFailed});
            } else {
                view_.setAvailableModels(names);
                if (names.empty())
                    view_.setStatus({VerifyStatus::Kind::failed, noModels});
                else if (std::find(names.begin(), names.end(), view_.model()) == names.end())
                    view_.setModel(names.front());
            }
            emit modelListSettled();
        });
}

} // namespace quillora::app
