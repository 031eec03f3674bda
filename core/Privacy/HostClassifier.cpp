/*
 * Sorts a host text into a network scope by parsing alone. classify() strips brackets and zone,
 * tries IPv4, then IPv6, and only then applies the name rules; what no rule claims counts as
 * public, the scope that is refused plain http. isPublicUnicastAddress() shares the range checks
 * and also rejects special ranges that classify() reports as public.
 */
#include "core/Privacy/HostClassifier.hpp"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <string>

namespace quillora {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

HostClassifier::Scope classifyIPv4(const std::array<std::uint8_t, 4>& a) {
    using Scope = HostClassifier::Scope;
    if (a[0] == 127 || a[0] == 0) return Scope::loopback;
    if (a[0] == 10) return Scope::privateNetwork;
    // The mask keeps the upper four bits, which covers 172.16 to 172.31: 31 & 0xF0 is 16, but 32 &
    // 0xF0 is 32.
    if (a[0] == 172 && (a[1] & 0xF0) == 16) return Scope::privateNetwork;
    if (a[0] == 192 && a[1] == 168) return Scope::privateNetwork;
    if (a[0] == 169 && a[1] == 254) return Scope::linkLocal;
    return Scope::publicInternet;
}

HostClassifier::Scope classifyIPv6(const std::array<std::uint8_t, 16>& a) {
    using Scope = HostClassifier::Scope;
    bool zeroFirst10 = true;
    for (int i = 0; i < 10; ++i)
        zeroFirst10 = zeroFirst10 && a[i] == 0;
    if (zeroFirst10 && a[10] == 0xFF && a[11] == 0xFF) // IPv4-mapped: judge the IPv4 address
        return classifyIPv4({a[12], a[13], a[14], a[15]});
    bool zeroFirst15 =
        zeroFirst10 && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
    if (zeroFirst15 && (a[15] == 1 || a[15] == 0)) return Scope::loopback;
    // Ignoring the lowest bit accepts both fc and fd as first byte.
    if ((a[0] & 0xFE) == 0xFC) return Scope::privateNetwork;
    // Ten bits are compared, so fe80 to febf match and fec0 does not.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return Scope::linkLocal;
    return Scope::publicInternet;
}

bool isSpecialIPv4(const std::array<std::uint8_t, 4>& a) {
    // Covers 100.64 to 100.127: 127 & 0xC0 is 64, while 128 & 0xC0 is 128.
    if (a[0] == 100 && (a[1] & 0xC0) == 64) return true; // shared address space (CGNAT)
    if (a[0] >= 224) return true;                        // multicast, reserved, broadcast
    return false;
}

bool isSpecialIPv6(const std::array<std::uint8_t, 16>& a) {
    return a[0] == 0xFF; // multicast
}

} // namespace

// The text must be a bare address: brackets or a zone make both parses fail, which gives false.
bool HostClassifier::isPublicUnicastAddress(std::string_view numericAddress) {
    const std::string text(numericAddress);
    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
        return classifyIPv4(v4) == Scope::publicInternet && !isSpecialIPv4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
    bool mapped = true;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && v6[i] == 0;
    if (mapped && v6[10] == 0xFF && v6[11] == 0xFF) {
        const std::array<std::uint8_t, 4> inner{v6[12], v6[13], v6[14], v6[15]};
        return classifyIPv4(inner) == Scope::publicInternet && !isSpecialIPv4(inner);
    }
    return classifyIPv6(v6) == Scope::publicInternet && !isSpecialIPv6(v6);
}

HostClassifier::Scope HostClassifier::classify(std::string_view host) {
    std::string name = lowercased(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1" before parsing.
    if (auto zone = name.find('%'); zone != std::string::npos) name.erase(zone);
    if (name.empty()) return Scope::publicInternet;

    std::array<std::uint8_t, 4> v4{};
    if (inet_pton(AF_INET, name.c_str(), v4.data()) == 1) return classifyIPv4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (inet_pton(AF_INET6, name.c_str(), v6.data()) == 1) return classifyIPv6(v6);

    // A trailing dot marks a fully qualified name: "localhost." and "nas.local." stay local,
    // but "printer." is a top-level name of the public DNS, not a local one.
    const bool fullyQualified = name.back() == '.';
    if (fullyQualified) name.pop_back();
    // A host of just "." is empty once its dot is gone.
    if (name.empty()) return Scope::publicInternet;
    if (name == "localhost" || endsWith(name, ".localhost")) return Scope::loopback;
    // The size check demands something before the suffix; ".local" by itself is public.
    if (endsWith(name, ".local") && name.size() > 6) return Scope::localName;
    if (!fullyQualified && name.find('.') == std::string::npos) {
        // An all-numeric label is an address in another spelling, never a local name.
        if (name.find_first_not_of("0123456789") == std::string::npos) return Scope::publicInternet;
        return Scope::unqualifiedName;
    }
    return Scope::publicInternet;
}

} // namespace quillora
