#pragma once

#include <QObject>

#include <string>
#include <vector>

namespace quillora::app {

class AuxServiceDetailView;
class AuxServiceVerification;
class EngineManager;

// Runs one cloud recognition or speech service's pane: fills the inputs from the stored
// credential, hands the unsaved inputs to the verification on the button and shows its
// outcome (also the outcome of a test started from an earlier pane of the same service); with
// every input emptied over a stored credential it asks, then removes the credential and
// switches the service off before the test says the credential is missing.
// Lives as a child of the view; the rest is borrowed. Interface thread only.
class AuxServiceDetailPresenter final : public QObject {
    Q_OBJECT
public:
    AuxServiceDetailPresenter(AuxServiceDetailView& view, EngineManager& engines,
                              AuxServiceVerification& verification);

    void verify();

private:
    void runTest(std::vector<std::string> fields);

    AuxServiceDetailView& view_;
    AuxServiceVerification& verification_;
};

} // namespace quillora::app
