// Checks a documentation-screenshot run from its output: it finished, nothing failed to be
// captured, every scene of the program's list left at least one PNG, and each PNG exists, has
// the size of its window and shows more than one colour.
// usage: doc_shots_check FOLDER OUTPUT
#include "app/App/DocShots.hpp"

#include <QImage>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using quillora::app::DocShots;

namespace {

// The size is the one announced on the SHOT line for the window; the image's real size is compared
// with it later.
struct Shot {
    std::string file;
    int width = 0;
    int height = 0;
};

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text shorter than the prefix simply compares unequal, so short lines need no length check
// first.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether `image` holds at least two different colours.
bool hasTwoColours(const QImage& image) {
    // In this format a pixel is one 32-bit QRgb, which is what allows the scan lines to be read
    // through the cast below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Needs at least one pixel; main() gets here only with an image that has loaded.
    const QRgb first = rgb.pixel(0, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (line[x] != first) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means the check could not run, 1 that it found problems and 0 that the run is
    // good.
    if (argc != 3) {
        std::cerr << "usage: doc_shots_check FOLDER OUTPUT\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ifstream output(argv[2]);
    if (!output) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    std::vector<std::string> problems;
    std::vector<Shot> shots;
    bool done = false;
    std::string line;
    while (std::getline(output, line)) {
        // The space in the prefix matters: without it, SHOT_FAIL lines would be taken for
        // captures.
        if (startsWith(line, "SHOT ")) {
            std::istringstream fields(line.substr(5));
            Shot shot;
            std::string size;
            char times = 0;
            fields >> shot.file >> size;
            // For 800x600 the stream yields 800, then the character x, then 600. With 800*600 the
            // numbers are still read, but the separator gives the line away as unreadable.
            std::istringstream dimensions(size);
            if (!(dimensions >> shot.width >> times >> shot.height) || times != 'x')
                problems.push_back("unreadable line: " + line);
            else
                shots.push_back(shot);
        } else if (startsWith(line, "SHOT_FAIL ")) {
            problems.push_back("not captured: " + line.substr(10));
        } else if (line == std::string("DOC_SHOTS_DONE ") + folder) {
            // The folder must be spelled exactly as in the argument, so a finishing line for
            // another folder does not count.
            done = true;
        }
    }
    if (!done) problems.push_back("no DOC_SHOTS_DONE " + folder + " line");

    for (const Shot& shot : shots) {
        QImage image;
        if (!image.load(QString::fromStdString(shot.file), "PNG")) {
            problems.push_back("missing or not a PNG: " + shot.file);
            // The later checks need pixels. The shot stays in the list, so its scene is not
            // reported a second time as having no PNG.
            continue;
        }
        if (image.width() != shot.width || image.height() != shot.height)
            problems.push_back(shot.file + " is " + std::to_string(image.width()) + "x" +
                               std::to_string(image.height()) + ", its window " +
                               std::to_string(shot.width) + "x" + std::to_string(shot.height));
        else if (!hasTwoColours(image))
            problems.push_back("blank (one colour): " + shot.file);
    }

    // A scene's captures are "<scene>.png" (its own window) or "<scene>-<n>-<title>.png".
    for (const auto& scene : DocShots::documentationScenes()) {
        bool found = false;
        for (const Shot& shot : shots) {
            const std::string name = baseName(shot.file);
            // The hyphen keeps longer names apart: a scene called main accepts main.png and
            // main-2-About.png, but not mainmenu.png.
            found = found || name == scene.name + ".png" || startsWith(name, scene.name + "-");
        }
        if (!found) problems.push_back("no PNG for the scene " + scene.name);
    }

    // Problems are gathered first and printed together, so one run shows them all; they go to
    // stderr and the summary to stdout.
    for (const std::string& problem : problems)
        std::cerr << problem << "\n";
    std::cout << shots.size() << " PNGs over " << DocShots::documentationScenes().size()
              << " scenes: " << (problems.empty() ? "all good" : "problems above") << "\n";
    return problems.empty() ? 0 : 1;
}
