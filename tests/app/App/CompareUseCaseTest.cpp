#include "app/App/CompareUseCase.hpp"

#include "app/UI/Compare/CompareCell.hpp"
#include "core/Engines/CambridgeDictionaryEngine.hpp"
#include "tests/app/App/ViewModelFactoryFixture.hpp"

namespace quillora::test {
namespace {

using app::CompareCell;
using app::CompareColumn;
using app::CompareUseCase;

// The columns over the real engine manager: which engines a compare window offers, in which
// order, as the services and the local model stand at the moment it opens.
class CompareUseCaseTest : public ViewModelFactoryFixture {
public:
    CompareUseCase useCase() {
        return CompareUseCase(
            CompareUseCase::Dependencies{&settings, &manager, [this] { return localModel(); },
                                         onlineDictionary, nullptr, nullptr, &clock, nullptr});
    }
    void readyLocalModel() {
        registry.registerProvider(std::make_shared<FakeBackend>());
        modelReady = true;
        cachedLocal.reset();
    }
    CompareCell::State runCard(const CompareColumn& column, const std::string& text) {
        auto cell = CompareCell::make(column, TranslationRequest{text, "auto", "zh-Hans", {}});
        cell->start();
        EXPECT_TRUE(waitFor([&] { return cell->isFinished(); }));
        return cell->state();
    }
    static std::vector<std::string> ids(const std::vector<CompareColumn>& columns) {
        std::vector<std::string> list;
        for (const CompareColumn& c : columns)
            list.push_back(c.id);
        return list;
    }

    // The online dictionary's site on the loopback server; it knows one word.
    CambridgeEntryCache entries;
    std::shared_ptr<const CambridgeDictionaryEngine> onlineDictionary =
        std::make_shared<CambridgeDictionaryEngine>(NetworkService::session(), server.baseURL(),
                                                    entries);
};

TEST_F(CompareUseCaseTest, columnsFollowTheLocalModelAndTheEnabledServicesAtEachOpening) {
    CompareUseCase compare = useCase();
    EXPECT_EQ(ids(compare.columns()), (std::vector<std::string>{"local.apple", "dict.cambridge"}))
        << "without a model or a service: the on-device translator and the dictionary";

    readyLocalModel();
    manager.setAPIKey(std::string("k:fx"), "cloud.deepl");
    manager.setBaseURLOverride(server.baseURL(), "cloud.deepl");
    manager.setEnabled("cloud.deepl", true);
    enableOpenAI();
    // A server on this machine is still a service of the catalogue, shown as one: its
    // address could as well lead to another machine.
    manager.setBaseURLOverride(server.url(""), "cloud.ollama");
    manager.setEnabled("cloud.ollama", true);
    const std::vector<CompareColumn> columns = compare.columns();
    ASSERT_EQ(ids(columns),
              (std::vector<std::string>{"local.apple", "local.llm", "dict.cambridge", "cloud.deepl",
                                        "cloud.openai", "cloud.ollama"}));
    const std::vector<std::pair<std::string, bool>> headings = {
        {"本地极速", true},  {"本地大模型 · 测试模型", true},
        {"剑桥词典", false}, {"DeepL", false},
        {"OpenAI", false},   {"Ollama", false}};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].title, headings[i].first) << columns[i].id;
        EXPECT_EQ(columns[i].isLocal, headings[i].second) << columns[i].id;
    }

    // The local model's card runs the model itself.
    EXPECT_EQ(runCard(columns[1], "Hello"), CompareCell::State::result("你好"));

    // The dictionary's card is the online dictionary alone: its entry, or its own failure
    // for a word it has not (no offline dictionary answers in its place).
    server.on("GET", "/dictionary/english-chinese-simplified/serendipity",
              Reply::text(200,
                          R"(<span class="hw dhw">serendipity</span><div class="def-block )"
                          R"(ddef_block "><div class="def ddef_d db">luck</div></div>)",
                          "text/html; charset=utf-8"));
    const CompareCell::State entry = runCard(columns[2], "serendipity");
    ASSERT_EQ(entry.kind, CompareCell::State::Kind::text) << entry.text;
    EXPECT_NE(entry.text.find("luck"), std::string::npos) << entry.text;
    EXPECT_FALSE(entry.footnote);
    EXPECT_EQ(runCard(columns[2], "学习"), CompareCell::State::failed("请求失败（404）"));

    // A service switched off is gone from the next opening.
    manager.setEnabled("cloud.deepl", false);
    modelReady = false;
    manager.setEnabled("cloud.ollama", false);
    EXPECT_EQ(ids(compare.columns()),
              (std::vector<std::string>{"local.apple", "dict.cambridge", "cloud.openai"}));
}

} // namespace
} // namespace quillora::test
