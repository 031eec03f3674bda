#include "core/Reader/ExportFileName.hpp"
#include "core/Base/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

using namespace std::string_literals;

TEST(ExportFileName, hostileTitlesBecomeOnePlainNameInTheFolder) {
    struct Case {
        std::string title;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"三体", "三体"},
        {"  A  Tale\tof\nTwo Cities  ", "A Tale of Two Cities"},
        {"../../.ssh/authorized_keys", "_.._.ssh_authorized_keys"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\Windows", "_.._Windows"},
        {".bashrc", "bashrc"},
        {"...", "对照翻译"},
        {"..", "对照翻译"},
        {"/", "对照翻译"},
        {"", "对照翻译"},
        {" \n\t ", "对照翻译"},
        {"ends with dots...", "ends with dots"},
        {"nul\0byte"s, "nul_byte"},
        {"bell\x07 and escape\x1B[31m", "bell_ and escape_[31m"},
        {"evil\u202Efdp.exe", "evil_fdp.exe"},  // a right-to-left override
        {"zero\u200Bwidth", "zero_width"},      // a format character
        {"bad \xFF\xFE bytes", "bad __ bytes"}, // invalid UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFileName::baseName(c.title), c.name) << c.title;
}

TEST(ExportFileName, longTitlesAreCutInBytesOnACharacterBoundary) {
    std::string han;
    for (int i = 0; i < 200; ++i)
        han += "汉"; // three bytes each
    const std::string cut = ExportFileName::baseName(han);
    EXPECT_LE(cut.size(), ExportFileName::maxBaseBytes);
    EXPECT_GE(cut.size(), ExportFileName::maxBaseBytes - 3);
    EXPECT_TRUE(unicode::isValidUTF8(cut));
    EXPECT_EQ(cut.size() % 3, 0u);

    const std::string latin = ExportFileName::baseName(std::string(1000, 'a'));
    EXPECT_EQ(latin.size(), ExportFileName::maxBaseBytes);
    // A cut that lands after a dot or a space leaves neither at the end.
    const std::string dotted = std::string(ExportFileName::maxBaseBytes - 1, 'b') + ". tail";
    EXPECT_EQ(ExportFileName::baseName(dotted), std::string(ExportFileName::maxBaseBytes - 1, 'b'));
}

} // namespace
} // namespace quillora
