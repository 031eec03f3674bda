/*
 * Checks that the toolkit's own labels appear in Chinese once the program has installed Qt's
 * translations. One test first installs them on the running application and then builds the
 * widgets to look at: a plain button box, and the save dialog reached through the vocabulary
 * window's export menu. The dialog is the real one, opened by a controller over a temporary store,
 * so its texts are read from its child widgets. Since the translators belong to the application,
 * the installation has to come before any of this.
 */
#include "app/App/ToolkitTranslations.hpp"
#include "app/UI/Vocabulary/VocabularyView.hpp"
#include "app/UI/Vocabulary/VocabularyWindowController.hpp"
#include "core/Base/Clock.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/app/UI/Support/WindowTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quillora;
using test::pumpUntil;

namespace {

class ToolkitTranslationsTest : public test::DisplayTestSuite {};

TEST_F(ToolkitTranslationsTest, standardButtonsAndTheExportDialogAreChinese) {
    // Comes first so that the widgets below are created with the translations in place. If the
    // package is missing the test stops, as every later check would fail for the same reason.
    ASSERT_TRUE(app::installToolkitTranslations(*app_))
        << "Qt's Chinese translations (qt6-translations-l10n) are missing";

    // The buttons of every message box and confirmation the toolkit labels itself.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Save | QDialogButtonBox::Close);
    const std::pair<QDialogButtonBox::StandardButton, QString> expected[] = {
        {QDialogButtonBox::Ok, QStringLiteral("确定")},
        {QDialogButtonBox::Cancel, QStringLiteral("取消")},
        {QDialogButtonBox::Save, QStringLiteral("保存")},
        {QDialogButtonBox::Close, QStringLiteral("关闭")},
    };
    // Looks for the word inside the label, since a button text may also carry a shortcut mark such
    // as (&O).
    for (const auto& [which, text] : expected)
        EXPECT_TRUE(buttons.button(which)->text().contains(text))
            << buttons.button(which)->text().toStdString();

    // The vocabulary export's save dialog, as the user sees it.
    test::TempDir dir{"quillora-toolkit-translations"};
    ManualClock clock;
    VocabularyStore store{(dir / "vocabulary.sqlite").string(), clock};
    store.recordLookup("often", "经常", "zh-Hans");
    UserDefaults defaults{dir / "defaults.json"};
    AppSettings settings{defaults};
    app::VocabularyWindowController controller({&store, &settings, &clock});
    controller.show();
    // Triggers the menu's first action directly, without opening the menu; the controller has its
    // export dialog from then on.
    controller.view()->exportMenu()->actions()[0]->trigger();
    QFileDialog* dialog = controller.exportDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return dialog->isVisible(); }));
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    // Every button in the box must read save or cancel in Chinese, so a single untranslated one
    // fails.
    for (QAbstractButton* button : box->buttons())
        EXPECT_TRUE(button->text().contains(QStringLiteral("保存")) ||
                    button->text().contains(QStringLiteral("取消")))
            << button->text().toStdString();
    const auto labels = dialog->findChildren<QLabel*>();
    // The dialog has several labels, and one with the file-name text is enough.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text().contains(QStringLiteral("文件名"));
    })) << "the file-name field's label";
    dialog->resize(640, 420);
    test::saveCapture(dialog, QStringLiteral("vocabulary-export-dialog"));
    dialog->close();
}

} // namespace
