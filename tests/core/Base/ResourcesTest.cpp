/*
 * Checks how a resource name is resolved to a file. The fixture fills a temporary folder and names
 * it in QUILLORA_RESOURCES, which the lookup must search first; names that are missing, are
 * folders or lead outside must give nullopt.
 */
#include "core/Base/Resources.hpp"

#include "tests/support/TempDir.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace quillora;

namespace {

class ResourcesTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "Dictionaries");
        std::ofstream(dir / "Dictionaries/cmudict.dict") << "hello HH AH0 L OW1\n";
        std::ofstream(dir / "only-here.txt") << "x";
        setenv("QUILLORA_RESOURCES", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable must not stay set for later
    // tests, when its folder is gone.
    void TearDown() override { unsetenv("QUILLORA_RESOURCES"); }

    test::TempDir dir;
};

TEST_F(ResourcesTest, looksInTheEnvironmentFolderFirst) {
    EXPECT_EQ(Resources::path("Dictionaries/cmudict.dict"),
              dir.path() / "Dictionaries/cmudict.dict");
    EXPECT_EQ(Resources::path("only-here.txt"), dir.path() / "only-here.txt");
    EXPECT_EQ(Resources::searchFolders().front(), dir.path());
    EXPECT_EQ(Resources::path("Dictionaries/none.u8"), std::nullopt);
    // A folder is not a resource file.
    EXPECT_EQ(Resources::path("Dictionaries"), std::nullopt);
}

TEST_F(ResourcesTest, refusesNamesThatLeaveTheResourceFolders) {
    // The file really exists beside the folder, so nullopt below means the name was refused, not
    // that nothing was found.
    std::ofstream(dir.path().parent_path() / "quillora-outside.txt") << "secret";
    EXPECT_EQ(Resources::path("../quillora-outside.txt"), std::nullopt);
    EXPECT_EQ(Resources::path("Dictionaries/../../quillora-outside.txt"), std::nullopt);
    // An absolute path is refused even though it points at a file inside the resource folder.
    EXPECT_EQ(Resources::path((dir.path() / "only-here.txt").string()), std::nullopt);
    EXPECT_EQ(Resources::path(""), std::nullopt);
    std::filesystem::remove(dir.path().parent_path() / "quillora-outside.txt");
}

} // namespace
