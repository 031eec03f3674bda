// A "quillora:" address of any bytes, read the way another program's hand-over is: nothing
// but an ignored address, the reader or a proposal, and no text over the outside-input limit;
// the quick look at its scheme and host places every address it takes in the same window.
#include "app/App/URLSchemeRoute.hpp"
#include "core/Base/InputLimits.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillora::app::URLSchemeRoute;
    const std::string address(reinterpret_cast<const char*>(data), size);
    const auto route = URLSchemeRoute::parse(address);
    if (route.kind != URLSchemeRoute::Kind::ignored &&
        URLSchemeRoute::windowOf(address) != route.kind)
        __builtin_trap();
    switch (route.kind) {
    case URLSchemeRoute::Kind::ignored:
        if (route.text || route.pageURL) __builtin_trap();
        break;
    case URLSchemeRoute::Kind::openReader:
        if (route.text && route.pageURL) __builtin_trap();
        break;
    case URLSchemeRoute::Kind::propose:
        if (!route.text || route.text->empty() || route.pageURL) __builtin_trap();
        break;
    }
    if (route.text && route.text->size() > quillora::InputLimits::maxOutsideTextBytes)
        __builtin_trap();
    return 0;
}
