/*
 * Checks the help address built from the site root, an optional version and an optional anchor,
 * and the syntax check for addresses. The version is encoded to fit the query, while the anchor is
 * either taken unchanged or refused.
 */
#include "core/Config/SupportLinks.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(SupportLinks, siteIsAnHttpsRootWithATrailingSlash) {
    const std::string site(SupportLinks::site);
    EXPECT_TRUE(site.starts_with("https://"));
    EXPECT_TRUE(site.ends_with("/"));
    EXPECT_EQ(site.find('/', 8), site.size() - 1) << "empty path";
    EXPECT_TRUE(SupportLinks::isWellFormedAddress(site));
}

TEST(SupportLinks, helpAddressCarriesTheEncodedVersionAndTheAnchor) {
    const std::string site(SupportLinks::site);
    using O = std::optional<std::string>;
    struct Case {
        O version, anchor;
        std::string expected;
    };
    // An empty version or anchor counts as absent. In "1.2 (beta)" the space becomes %20 and the
    // brackets %28 and %29; valid UTF-8 text stays readable, but the stray byte FF becomes %FF.
    // Escapes already in an anchor are not encoded twice. A malformed anchor drops the version as
    // well, leaving the bare site.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, site},
        {"", "", site},
        {"1.2.0", "shortcuts", site + "?v=1.2.0#shortcuts"},
        {"1.2 (beta)", std::nullopt, site + "?v=1.2%20%28beta%29"},
        {"1.2_rc-1", std::nullopt, site + "?v=1.2_rc-1"},
        {"1.0+build&x=1#y", std::nullopt, site + "?v=1.0%2Bbuild%26x%3D1%23y"},
        {"测试版2", std::nullopt, site + "?v=测试版2"},
        {std::string("1\xff", 2), std::nullopt, site + "?v=1%FF"},
        {std::nullopt, "privacy", site + "#privacy"},
        {std::nullopt, "a/b?c=d", site + "#a/b?c=d"},
        {std::nullopt, "%E9%9A%90%E7%A7%81", site + "#%E9%9A%90%E7%A7%81"},
        {std::nullopt, "隐私", site + "#隐私"},
        {"2.0", "has space", site},
        {"2.0", "two#hashes", site},
        {"2.0", "bad%zz", site},
        {"2.0", "tail%4", site},
        {"2.0", "<script>", site},
        {"2.0", "line\nbreak", site},
        {"2.0", std::string("\xe9", 1), site},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportLinks::helpURL(c.version, c.anchor), c.expected)
            << c.version.value_or("(none)") << " / " << c.anchor.value_or("(none)");
}

TEST(SupportLinks, wellFormedAddressCheck) {
    for (const char* good : {"https://example.org/", "https://example.org/a?b=c#d",
                             "http://[::1]:8080/x", "https://example.org/#%41"})
        EXPECT_TRUE(SupportLinks::isWellFormedAddress(good)) << good;
    for (const char* bad :
         {"", "example.org", "://example.org/", "1https://example.org/", "https:example.org",
          "https:///path", "https://exa mple.org/", "https://example.org/#a#b"})
        EXPECT_FALSE(SupportLinks::isWellFormedAddress(bad)) << bad;
}
