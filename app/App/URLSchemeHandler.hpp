#pragma once

#include <string>
#include <vector>

namespace quillora::app {

class FeatureWindows;
class MainWindowPresenter;
struct URLSchemeRoute;

// "quillora:" addresses opened by another program. "quillora://reader?url=…" or "?text=…"
// opens the reader with it; any other host with "?text=…" puts the text into the main
// window's input. Both are proposals: nothing is fetched or translated until the user says
// so. Anything else is ignored. Both objects are borrowed. Interface thread only.
class URLSchemeHandler final {
public:
    URLSchemeHandler(MainWindowPresenter& mainWindow, FeatureWindows& windows)
        : mainWindow_(mainWindow), windows_(windows) {}

    // Arguments handed over by a start of the program (the scheme's addresses among them),
    // delivered in order; of several for the same window (the reader, the main window's
    // input) only the last one the scheme takes, as each would replace the one before.
    void handleArguments(const std::vector<std::string>& arguments);
    void handleURL(const std::string& address);

private:
    // Opens what `route` proposes; false when it is ignored.
    bool deliver(const URLSchemeRoute& route);

    MainWindowPresenter& mainWindow_;
    FeatureWindows& windows_;
};

} // namespace quillora::app
