#pragma once

#include <string_view>

namespace quillora {

// Where a URL's host points, judged from the host text alone (no DNS look-up). The network
// session allows plain http only to hosts that stay on this machine or the local network.
class HostClassifier {
public:
    enum class Scope {
        loopback,        // 127.0.0.0/8, 0.0.0.0/8, ::1, ::, "localhost", "*.localhost"
        privateNetwork,  // 10/8, 172.16/12, 192.168/16, fc00::/7
        linkLocal,       // 169.254/16, fe80::/10
        localName,       // "*.local" (multicast DNS)
        unqualifiedName, // a name without a dot ("printer"), resolved on the local network
        publicInternet,  // everything else, including an empty host
    };

    // `host` as it stands in a URL: case-insensitive, IPv6 in brackets or bare, an optional
    // zone ("%eth0") and an optional trailing dot. Numeric IPv4 forms other than the dotted
    // quad must already be normalised (libcurl's URL parser does that).
    static Scope classify(std::string_view host);

    // True for a numeric IPv4 or IPv6 address (as inet_ntop writes it) that lies on the public
    // internet and names one host: not loopback, unspecified, private, shared (100.64/10),
    // link-local, multicast, broadcast or reserved. IPv4-mapped IPv6 addresses are judged by
    // their IPv4 part. False for anything that is not a numeric address.
    static bool isPublicUnicastAddress(std::string_view numericAddress);

    // True for every scope except publicInternet.
    static bool allowsPlainHTTP(std::string_view host) {
        return classify(host) != Scope::publicInternet;
    }
};

} // namespace quillora
