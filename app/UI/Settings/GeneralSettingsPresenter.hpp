#pragma once

#include <QObject>

namespace quillora::app {

class GeneralSettingsView;
class SettingsStore;

// Keeps the general pane and the settings store in step: the pane's choices go to the store,
// which writes and applies them; the store's values (also those changed elsewhere) go to the
// pane. Lives as a child of the view; the store is borrowed. Interface thread only.
class GeneralSettingsPresenter final : public QObject {
    Q_OBJECT
public:
    GeneralSettingsPresenter(GeneralSettingsView& view, SettingsStore& store);

private:
    void showAll();

    GeneralSettingsView& view_;
    SettingsStore& store_;
};

} // namespace quillora::app
