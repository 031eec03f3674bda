/*
 * Checks how a host, given as a name or an address literal, is sorted into a scope, and that plain
 * HTTP is allowed or refused according to that scope. The table works on the text alone: case,
 * brackets, a zone suffix and a trailing dot are all varied.
 */
#include "core/Privacy/HostClassifier.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using Scope = HostClassifier::Scope;

TEST(HostClassifier, sortsHostsIntoLocalAndPublicScopes) {
    const std::vector<std::pair<std::string, Scope>> cases{
        {"127.0.0.1", Scope::loopback},
        {"127.8.9.1", Scope::loopback},
        {"0.0.0.0", Scope::loopback},
        {"localhost", Scope::loopback},
        {"LocalHost", Scope::loopback},
        {"localhost.", Scope::loopback},
        {"app.localhost", Scope::loopback},
        {"::1", Scope::loopback},
        {"[::1]", Scope::loopback},
        {"[::ffff:127.0.0.1]", Scope::loopback},
        {"10.1.2.3", Scope::privateNetwork},
        {"172.16.0.1", Scope::privateNetwork},
        {"172.31.255.255", Scope::privateNetwork},
        {"192.168.1.10", Scope::privateNetwork},
        {"[fc00::1]", Scope::privateNetwork},
        {"[fd12:3456::1]", Scope::privateNetwork},
        {"[::ffff:192.168.0.1]", Scope::privateNetwork},
        {"169.254.10.20", Scope::linkLocal},
        {"[fe80::1]", Scope::linkLocal},
        {"fe80::1%eth0", Scope::linkLocal},
        {"nas.local", Scope::localName},
        {"Printer.LOCAL.", Scope::localName},
        {"printer", Scope::unqualifiedName},
        {"my-nas", Scope::unqualifiedName},
        {"example.com", Scope::publicInternet},
        {"8.8.8.8", Scope::publicInternet},
        {"172.32.0.1", Scope::publicInternet},
        {"172.15.255.255", Scope::publicInternet},
        {"192.169.0.1", Scope::publicInternet},
        {"[2001:4860:4860::8888]", Scope::publicInternet},
        {"[::ffff:8.8.8.8]", Scope::publicInternet},
        {"fec0::1", Scope::publicInternet},
        {"printer.", Scope::publicInternet}, // a fully qualified top-level name
        {"localhost.example.com", Scope::publicInternet},
        {"127.0.0.1.nip.io", Scope::publicInternet},
        {"evil.local.example.com", Scope::publicInternet},
        {".local", Scope::publicInternet},
        {"134744072", Scope::publicInternet}, // 8.8.8.8 spelt as one number
        {"", Scope::publicInternet},
    };
    for (const auto& [host, scope] : cases)
        EXPECT_EQ(HostClassifier::classify(host), scope) << "host \"" << host << "\"";
}

TEST(HostClassifier, plainHTTPIsAllowedExactlyOutsideThePublicInternet) {
    // One private address, one unqualified name and one public name stand for the two sides of the
    // rule.
    EXPECT_TRUE(HostClassifier::allowsPlainHTTP("192.168.0.8"));
    EXPECT_TRUE(HostClassifier::allowsPlainHTTP("printer"));
    EXPECT_FALSE(HostClassifier::allowsPlainHTTP("api.example.com"));
}
