/*
 * Covers the way from a model hub's file listing to the manifest kept next to the files: choosing
 * the needed files, finding the next page, building URLs, and writing and reading the local
 * manifest. A listing entry with a bad type or path is passed over, but a listing that is not an
 * array of objects, or that has no weights, throws ManifestError. Paths and links come from the
 * hub, so paths that could leave the model folder and links to another origin are refused. The
 * tests build their listings with fileEntry() or give them as raw text.
 */
#include "core/LLM/ModelRepoManifest.hpp"
#include "core/LLM/ModelHubEndpoint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using nlohmann::json;
using Kind = ModelRepoManifest::ManifestError::Kind;

namespace {

// Without a size the key is left out altogether, which is not the same as a listed 0. With the
// default of 10, entries tie on size and their order comes from the listing.
json fileEntry(const std::string& path, std::optional<std::int64_t> size = 10) {
    json entry{{"type", "file"}, {"path", path}, {"oid", "0123abcd"}};
    if (size) entry["size"] = *size;
    return entry;
}

// Reduces the files to their paths, so that one comparison checks both the choice and the order.
std::vector<std::string> paths(const std::vector<ModelRepoFile>& files) {
    std::vector<std::string> result;
    for (const auto& file : files)
        result.push_back(file.path);
    return result;
}

// Gives the kind of the error thrown. If nothing is thrown it still has to return a value, and
// invalidJSON is also an expected kind in some cases, so it is ADD_FAILURE that makes the test
// fail.
Kind failureOf(const std::string& listing) {
    try {
        ModelRepoManifest::requiredFiles(listing);
    } catch (const ModelRepoManifest::ManifestError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error for " << listing;
    return Kind::invalidJSON;
}

// ---- the listing ----------------------------------------------------------------------------

TEST(ModelRepoManifestTest, keepsNeededFilesSmallestFirst) {
    // The size is above 2,147,483,647, the end of a signed 32-bit integer, so it also checks that
    // sizes keep 64 bits.
    json weights = fileEntry("model.safetensors", 2'400'000'000);
    // The entry's own oid is 0123abcd. The result must carry the one under lfs instead, with its
    // letter case unchanged; config.json has no lfs part and so gets none.
    weights["lfs"] = {{"oid", "AbC123"}, {"size", 2'400'000'000}, {"pointerSize", 134}};
    // The two .md files, .gitattributes, the picture and the directory drop out. The rest is
    // ordered by size: 900, 7000, 11000 and then the weights.
    const json listing = json::array({
        weights,
        fileEntry("tokenizer.json", 7000),
        fileEntry("config.json", 900),
        fileEntry("README.md", 100),
        fileEntry(".gitattributes", 50),
        fileEntry("figures/chart.PNG", 300),
        fileEntry("docs/guide.md", 30),
        fileEntry("LICENSE", 11000),
        {{"type", "directory"}, {"path", "figures"}},
    });
    const auto files = ModelRepoManifest::requiredFiles(listing.dump());
    EXPECT_EQ(paths(files), (std::vector<std::string>{"config.json", "tokenizer.json", "LICENSE",
                                                      "model.safetensors"}));
    EXPECT_EQ(files.back(), (ModelRepoFile{"model.safetensors", 2'400'000'000, true, "AbC123"}));
    EXPECT_EQ(files.front(), (ModelRepoFile{"config.json", 900, true, std::nullopt}));
}

TEST(ModelRepoManifestTest, sizeMissingOrMalformedIsZeroAndMarkedUnknown) {
    json oddSize = fileEntry("b.json", std::nullopt);
    // A number given as text is not converted: it counts as unknown, just like a missing size.
    oddSize["size"] = "12";
    const json listing =
        json::array({fileEntry("model.safetensors", 5), fileEntry("a.json", std::nullopt), oddSize,
                     fileEntry("empty.json", 0)});
    const auto files = ModelRepoManifest::requiredFiles(listing.dump());
    ASSERT_EQ(files.size(), 4u);
    // Size 0 for all three, in listing order (a stable sort), ahead of the weights.
    EXPECT_EQ(paths(files),
              (std::vector<std::string>{"a.json", "b.json", "empty.json", "model.safetensors"}));
    EXPECT_FALSE(files[0].sizeKnown);
    EXPECT_FALSE(files[1].sizeKnown);
    EXPECT_TRUE(files[2].sizeKnown) << "a listed 0 is a real, empty file";
    EXPECT_EQ(files[2].sizeBytes, 0);
}

TEST(ModelRepoManifestTest, equalSizesKeepListingOrderAcrossPages) {
    // The pages are joined before they are sorted. Sorting each page by itself would put the
    // 99-byte weights of the first page ahead of a.json, which has 10. Listing z before a and
    // 00002 before 00001 shows that names do not decide ties.
    const std::vector<std::string> pages = {
        json::array({fileEntry("z.json", 10), fileEntry("model-00002.safetensors", 99)}).dump(),
        json::array({fileEntry("a.json", 10), fileEntry("model-00001.safetensors", 99)}).dump(),
    };
    EXPECT_EQ(paths(ModelRepoManifest::requiredFiles(pages)),
              (std::vector<std::string>{"z.json", "a.json", "model-00002.safetensors",
                                        "model-00001.safetensors"}));
}

TEST(ModelRepoManifestTest, unusableListingsThrowTheirKind) {
    struct Case {
        const char* name;
        std::string listing;
        Kind expected;
    };
    // One element that is not an object spoils the whole listing, even with good weights beside
    // it. Weights count only as a file, with a lower-case suffix and an accepted path; otherwise
    // the listing is treated as having none.
    const std::vector<Case> cases = {
        {"not JSON", "<html>busy</html>", Kind::invalidJSON},
        {"an object", R"({"error": "Repository not found"})", Kind::invalidJSON},
        {"an array with a non-object", json::array({fileEntry("model.safetensors"), 3}).dump(),
         Kind::invalidJSON},
        {"empty", "[]", Kind::missingWeights},
        {"weights only as a folder",
         json::array(
             {{{"type", "directory"}, {"path", "model.safetensors"}}, fileEntry("config.json")})
             .dump(),
         Kind::missingWeights},
        {"upper-case suffix", json::array({fileEntry("MODEL.SAFETENSORS")}).dump(),
         Kind::missingWeights},
        {"weights only behind an unsafe path",
         json::array({fileEntry("../model.safetensors")}).dump(), Kind::missingWeights},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.listing), c.expected);
    }
    // The error still has words for the user.
    EXPECT_FALSE(ModelRepoManifest::ManifestError(Kind::missingWeights).message().empty());
}

TEST(ModelRepoManifestTest, malformedEntriesAreSkippedNotFatal) {
    // Each bad entry here is still an object, so it costs only itself. The type is matched by
    // letter case, so "File" is not "file".
    const json listing = json::array({
        {{"path", "no-type.json"}, {"size", 1}},
        {{"type", "file"}, {"size", 1}},
        {{"type", "file"}, {"path", 42}},
        {{"type", "File"}, {"path", "wrong-case-type.json"}},
        fileEntry("model.safetensors"),
    });
    EXPECT_EQ(paths(ModelRepoManifest::requiredFiles(listing.dump())),
              std::vector<std::string>{"model.safetensors"});
}

TEST(ModelRepoManifestTest, pathsThatCouldLeaveTheModelFolderAreRefused) {
    struct Case {
        std::string path;
        bool safe;
    };
    // An empty, "." or ".." part between slashes is refused, which covers a//b.json, a/ and the
    // leading slash of /etc/passwd. two..dots.json passes, as its dots are only part of a name.
    // The last path needs its length of 3, since without it the string would end at the NUL.
    const std::vector<Case> cases = {
        {"model.safetensors", true},
        {"sub dir/model.safetensors", true},
        {"a/b/c.json", true},
        {"two..dots.json", true},
        {"", false},
        {"/etc/passwd", false},
        {"../x.safetensors", false},
        {"a/../../x", false},
        {"a/..", false},
        {"./config.json", false},
        {"a//b.json", false},
        {"a/", false},
        {"a\\..\\b.json", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModelRepoManifest::isSafeRepoPath(c.path), c.safe);
        // The listing keeps exactly the safe ones.
        const json listing = json::array({fileEntry("model.safetensors"), fileEntry(c.path)});
        EXPECT_EQ(ModelRepoManifest::requiredFiles(listing.dump()).size(), c.safe ? 2u : 1u);
    }
}

TEST(ModelRepoManifestTest, fileNameFilterIgnoresLetterCaseOfExtensions) {
    // Names without an extension, like LICENSE, or with a rarer one, like .jinja, are kept.
    // notes.markdown is kept too, although README.md is not.
    for (const char* wanted : {"config.json", "LICENSE", "model.safetensors", "merges.txt",
                               "tokenizer.model", "chat_template.jinja", "notes.markdown"})
        EXPECT_TRUE(ModelRepoManifest::isRequired(wanted)) << wanted;
    // A leading dot is enough to drop a file, even with an extension that is otherwise wanted, as
    // .hidden.json shows.
    for (const char* unwanted : {".gitattributes", ".hidden.json", "README.md", "logo.PNG", "a.jpg",
                                 "b.JPEG", "c.gif", "d.svg", "paper.pdf"})
        EXPECT_FALSE(ModelRepoManifest::isRequired(unwanted)) << unwanted;
}

// ---- paging ---------------------------------------------------------------------------------

TEST(ModelRepoManifestTest, nextPageComesFromTheLinkHeaderOnTheSameOrigin) {
    // The address of the page just read. A relative link is resolved against it, and the next page
    // has to share its origin.
    const std::string page = "https://huggingface.co/api/models/org/m/tree/main?recursive=true";
    struct Case {
        const char* name;
        std::string header;
        std::optional<std::string> expected;
    };
    // The scheme is part of the origin, so http on the same host is refused. A link starting with
    // // takes over the page's scheme but names its own host. Of two links marked next the first
    // is taken, p4 and not p9. A refused link gives the same empty result as a header without a
    // next link.
    const std::vector<Case> cases = {
        {"absolute",
         R"(<https://huggingface.co/api/models/org/m/tree/main?recursive=true&cursor=abc>; rel="next")",
         "https://huggingface.co/api/models/org/m/tree/main?recursive=true&cursor=abc"},
        {"path-absolute", R"(</api/models/org/m/tree/main?cursor=2>; rel="next")",
         "https://huggingface.co/api/models/org/m/tree/main?cursor=2"},
        {"among others",
         R"(<https://huggingface.co/p1>; rel="prev", <https://huggingface.co/p3>; rel="next")",
         "https://huggingface.co/p3"},
        {"unquoted and with several relations",
         "<https://huggingface.co/p4>; rel=next, <https://huggingface.co/p9>; rel=\"last next\"",
         "https://huggingface.co/p4"},
        {"no next", R"(<https://huggingface.co/p1>; rel="prev")", std::nullopt},
        {"another origin", R"(<https://evil.example/p2>; rel="next")", std::nullopt},
        {"plain http downgrade", R"(<http://huggingface.co/p2>; rel="next")", std::nullopt},
        {"protocol-relative", R"(<//evil.example/p2>; rel="next")", std::nullopt},
        {"garbage", "next please", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelRepoManifest::nextPageURL(c.header, page), c.expected);
    }
}

// ---- endpoints and URLs ---------------------------------------------------------------------

TEST(ModelRepoManifestTest, endpointsRoundTripThroughTheirRawValues) {
    for (ModelHubEndpoint endpoint : allModelHubEndpoints) {
        const auto raw = toRaw(endpoint);
        EXPECT_TRUE(raw.starts_with("https://"));
        // The URL test below appends "/org/model" directly to a raw value, so a slash at its end
        // would be doubled.
        EXPECT_FALSE(raw.ends_with("/"));
        EXPECT_EQ(modelHubEndpointFromRaw(raw), endpoint);
        EXPECT_NE(otherEndpoint(endpoint), endpoint);
    }
    EXPECT_EQ(allModelHubEndpoints.front(), ModelHubEndpoint::huggingFace);
    EXPECT_EQ(displayName(ModelHubEndpoint::huggingFace), "Hugging Face（官方源）");
    EXPECT_TRUE(std::string(displayName(ModelHubEndpoint::mirror)).ends_with("（国内镜像）"));
    // The look-up is exact: a known address with a slash added is not recognised.
    EXPECT_FALSE(modelHubEndpointFromRaw("https://huggingface.co/"));
}

TEST(ModelRepoManifestTest, listingAndFileURLsHaveTheHubsForms) {
    EXPECT_EQ(modelManifestURL(ModelHubEndpoint::huggingFace, "org/model"),
              "https://huggingface.co/api/models/org/model/tree/main?recursive=true");
    // The slash between folder and file stays a separator, while the space within a part becomes
    // %20.
    EXPECT_EQ(modelFileURL(ModelHubEndpoint::mirror, "org/model", "sub dir/model.safetensors"),
              std::string(toRaw(ModelHubEndpoint::mirror)) +
                  "/org/model/resolve/main/sub%20dir/model.safetensors?download=true");
    // A base given as text loses its trailing slash, so none is doubled. Left as they are, # and ?
    // would end the path and start a fragment or query, and % would look like the start of an
    // escape.
    EXPECT_EQ(modelFileURL("http://127.0.0.1:8080/", "o/m", "a#b?c%.json"),
              "http://127.0.0.1:8080/o/m/resolve/main/a%23b%3Fc%25.json?download=true");
    // Other characters are escaped byte by byte from their UTF-8 form: 数 is E6 95 B0 and 据 is E6
    // 8D AE, so two characters make six escapes.
    EXPECT_EQ(modelFileURL("http://127.0.0.1:1", "o/m", "数据.json"),
              "http://127.0.0.1:1/o/m/resolve/main/%E6%95%B0%E6%8D%AE.json?download=true");
    // Nothing usable to request.
    EXPECT_FALSE(modelManifestURL("ftp://hub", "o/m"));
    // A repository id is not escaped as a file path is: a space in it means no URL at all.
    EXPECT_FALSE(modelManifestURL(ModelHubEndpoint::huggingFace, "org/bad name"));
    EXPECT_FALSE(modelManifestURL(ModelHubEndpoint::huggingFace, ""));
    // A line break in the id could otherwise carry a header line of its own into the request.
    EXPECT_FALSE(modelFileURL(ModelHubEndpoint::huggingFace, "org/m\r\nX: y", "a.json"));
}

// ---- the local manifest ---------------------------------------------------------------------

TEST(ModelRepoManifestTest, localManifestHasSortedKeysAndReadsBack) {
    const std::vector<ModelRepoManifest::LocalEntry> entries = {{"config.json", 900},
                                                                {"model.safetensors", 12345}};
    const std::string text =
        ModelRepoManifest::localManifestJSON("org/m", toRaw(ModelHubEndpoint::mirror), entries);
    // The order is checked in the text itself, because the keys of a JSON object have no order of
    // their own once it is parsed.
    const auto endpointAt = text.find("\"endpoint\"");
    const auto filesAt = text.find("\"files\"");
    const auto repoAt = text.find("\"repo\"");
    EXPECT_LT(endpointAt, filesAt);
    EXPECT_LT(filesAt, repoAt);
    EXPECT_LT(text.find("\"path\""), text.find("\"size\""));
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    // The way back gives the same paths and sizes in the same order.
    EXPECT_EQ(ModelRepoManifest::readLocalManifest(text), entries);
}

TEST(ModelRepoManifestTest, localManifestReaderRejectsAnythingIncomplete) {
    // One bad entry rejects the whole manifest, unlike in a hub listing: the last text has a good
    // entry followed by a 7. An empty file list, a size that is negative or given as text, and a
    // path that leaves the folder are refused as well.
    for (const char* text : {
             "",
             "[]",
             "{}",
             R"({"files": []})",
             R"({"files": {}})",
             R"({"files": [{"path": "a.json"}]})",
             R"({"files": [{"size": 1}]})",
             R"({"files": [{"path": "a.json", "size": "1"}]})",
             R"({"files": [{"path": "a.json", "size": -1}]})",
             R"({"files": [{"path": "../a.json", "size": 1}]})",
             R"({"files": [{"path": "a.json", "size": 1}, 7]})",
         })
        EXPECT_FALSE(ModelRepoManifest::readLocalManifest(text)) << text;
    // A size of 0 is valid, as empty files exist; only negative ones fail. The text has neither
    // endpoint nor repo, so the reader does not need them.
    EXPECT_TRUE(ModelRepoManifest::readLocalManifest(R"({"files": [{"path": "e", "size": 0}]})"));
}

} // namespace
