#pragma once

#include "core/Config/AppSettings.hpp"

namespace quillora::app {

// The program's palette for the appearance setting: the desktop's own for "system", Fusion's
// standard palette for light, a dark palette for dark. Interface thread only.
struct Appearance {
    static void apply(AppSettings::Appearance appearance);
};

} // namespace quillora::app
