#pragma once

#include <QObject>

namespace quillora::app {

class AuxServiceDetailView;
class AuxServiceVerification;
class EngineManager;

// Runs one cloud recognition or speech service's pane: fills the inputs from the stored
// credential, read off the interface thread; the button stores them (emptied ones remove the
// credential, without a question) and runs the test, whose outcome the pane shows (also the
// outcome of a test started from an earlier pane of the same service). While the inputs do not
// hold the stored credential (not read yet, or unreadable) the button is not taken.
// Lives as a child of the view; the rest is borrowed. Interface thread only.
class AuxServiceDetailPresenter final : public QObject {
    Q_OBJECT
public:
    AuxServiceDetailPresenter(AuxServiceDetailView& view, EngineManager& engines,
                              AuxServiceVerification& verification);

    void verify();

private:
    AuxServiceDetailView& view_;
    AuxServiceVerification& verification_;
};

} // namespace quillora::app
