#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillora::app {

// The vendors' pages where a user learns how to get a cloud service's credentials (or, for
// the local server, the server software). HTTPS only; a service without a page ("cloud.custom",
// which the user points anywhere) gives none.
struct VendorHelpLinks {
    static std::optional<std::string> helpURL(std::string_view engineID);
};

} // namespace quillora::app
