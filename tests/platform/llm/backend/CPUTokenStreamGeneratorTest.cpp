/*
 * Tests the path from a prompt to a stream of text chunks: the generator gets its model from the
 * backend, runs it away from the reader's thread, removes reasoning and hands on the visible text.
 * The scripted fake model calls afterToken during a run, and gates in that hook hold it at a known
 * token while the test cancels, drops the stream or unloads models. Errors from loading, preparing
 * and generating surface when the stream is read. Runs of one model take turns, while different
 * models run side by side.
 */
#include "platform/llm/CPUTokenStreamGenerator.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "platform/llm/CPUBackend.hpp"
#include "platform/llm/ModelFactory.hpp"
#include "tests/platform/llm/backend/FakeModel.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace quillora::platform::llm {
namespace {

using fake::eventually;
using fake::FakeLoader;
using fake::FakeModelContext;
using fake::Gate;

const std::string modelID = "local.llm.test";

// For tests where only the whole text matters, not where it was cut into chunks.
std::string joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const auto& c : chunks)
        all += c;
    return all;
}

class CPUTokenStreamGeneratorTest : public testing::Test {
protected:
    void TearDown() override {
        // Waits for background work before the fixture's members, which that work may still be
        // using, are destroyed.
        EXPECT_TRUE(BackgroundThreads::waitForAll(std::chrono::seconds(5)));
    }

    // The model every load of this test returns (a fresh one per load after the first).
    FakeModelContext& useModel(std::vector<std::string> script,
                               std::optional<std::string> endless = {}) {
        auto context = std::make_unique<FakeModelContext>(std::move(script), std::move(endless));
        // Taken before the move below, which hands the model over to its container.
        model = context.get();
        auto first = std::make_shared<std::shared_ptr<ModelContainer>>(
            FakeLoader::containerOver(std::move(context)));
        // The behaviour holds on to the first container, so the returned reference stays valid
        // after the backend unloads the model, for as long as the loader keeps this behaviour.
        loader.setBehaviour([first](int number, const std::filesystem::path&) {
            if (number == 1) return *first;
            return FakeLoader::containerOver(std::make_unique<FakeModelContext>());
        });
        return *model;
    }

    std::shared_ptr<const TokenStreamGenerator> generator() {
        // Folder and identifier are fixed, so generators made within one test share one loaded
        // model.
        return backend->makeGenerator("/models/test", modelID);
    }

    quillora::test::ScopedLogCapture log;
    FakeLoader loader;
    std::shared_ptr<CPUBackend> backend = CPUBackend::create(loader.function());
    // Not owned; null until useModel is called.
    FakeModelContext* model = nullptr;
};

TEST_F(CPUTokenStreamGeneratorTest, removesReasoningAndYieldsTextAsItComes) {
    // The reasoning block and the blank lines after it disappear. Of the token with a space and an
    // opening bracket, only the space goes out at once: the bracket could begin a tag, so it is
    // held until 3 settles the matter and the two leave together.
    useModel({"<think>", "let me", " think", "</think>", "\n\n", "Bon", "jour", " <", "3"});
    auto chunks = generator()->generate("Translate: hello").collect();
    EXPECT_EQ(chunks, (std::vector<std::string>{"Bon", "jour", " ", "<3"}));
}

TEST_F(CPUTokenStreamGeneratorTest, passesPromptUnchangedWithFixedSampling) {
    auto& m = useModel({"ok"});
    generator()->generate("System text\n\nSource text").collect();
    EXPECT_EQ(m.prompts(), std::vector<std::string>{"System text\n\nSource text"});
    EXPECT_EQ(m.templateContext(), (nlohmann::json{{"enable_thinking", false}}));
    auto p = m.parameters();
    ASSERT_TRUE(p);
    // No limit is passed to the model, so the 4096-token cap has to be applied by the generator
    // while it receives tokens.
    EXPECT_FALSE(p->maxTokens);
    EXPECT_FALSE(p->maxKVSize);
    EXPECT_FALSE(p->kvBits);
    EXPECT_EQ(p->kvGroupSize, 64);
    EXPECT_EQ(p->quantizedKVStart, 0);
    EXPECT_FLOAT_EQ(p->temperature, 0.3f);
    EXPECT_FLOAT_EQ(p->topP, 1.0f);
    EXPECT_FALSE(p->repetitionPenalty);
    EXPECT_EQ(p->repetitionContextSize, 20);
    EXPECT_NE(log.sink().allText().find("CPU 生成完成：12.5 tok/s"), std::string::npos);
}

TEST_F(CPUTokenStreamGeneratorTest, stopsAtTokenCapWithNoticeAsLastChunk) {
    // Token 4096 ends in half an opening tag: the flushed remainder comes before the notice.
    std::vector<std::string> script(4095, "a");
    script.push_back("<th");
    // The model would go on with b for ever, so a single b in the output would mean that the cap
    // came too late.
    auto& m = useModel(std::move(script), "b");
    auto chunks = generator()->generate("long").collect();

    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks.back(), CPUTokenStreamGenerator::truncationNotice);
    EXPECT_EQ(chunks[chunks.size() - 2], "<th");
    EXPECT_EQ(joined(chunks), std::string(4095, 'a') + "<th" +
                                  std::string(CPUTokenStreamGenerator::truncationNotice));
    EXPECT_EQ(m.generated.load(), 4096u);
    // The callback for token 4096 itself answers stop; a check made one call later would show 4097
    // here.
    EXPECT_EQ(m.callbacks.load(), 4096u);

    bool logged = false;
    // The log holds other messages as well, such as the load time, so the record is searched for.
    for (const auto& r : log.sink().records()) {
        if (r.message == "CPU 生成触及 4096 token 上限，输出已截断") {
            logged = true;
            EXPECT_EQ(r.level, LogLevel::notice);
            EXPECT_EQ(r.category, "engine");
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(CPUTokenStreamGeneratorTest, endsWithoutCapNoticeWhenModelStopsBefore) {
    // One token below the cap, the nearest case that must end without a notice in either the text
    // or the log.
    useModel(std::vector<std::string>(4095, "a"));
    auto chunks = generator()->generate("long").collect();
    EXPECT_EQ(joined(chunks), std::string(4095, 'a'));
    EXPECT_EQ(log.sink().allText().find("上限"), std::string::npos);
}

TEST_F(CPUTokenStreamGeneratorTest, dropsUnclosedReasoningAndEndsNormally) {
    // Text after an opening tag is held back as reasoning. When the tag is never closed that text
    // is dropped at the end, and the stream still ends without an error.
    useModel({"Answer", "<think>", "never", " closed"});
    EXPECT_EQ(generator()->generate("p").collect(), std::vector<std::string>{"Answer"});
}

TEST_F(CPUTokenStreamGeneratorTest, modelWithoutVisibleTextGivesNoChunk) {
    // The line break after the closing tag is not text to show, so it must not come out as a chunk
    // of its own.
    useModel({"<think>", "only reasoning", "</think>", "\n"});
    auto stream = generator()->generate("p");
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(CPUTokenStreamGeneratorTest, consumerCancellingAfterFirstChunkStopsWithinOneToken) {
    auto& m = useModel({"Hello", " world", " and", " more"}, " more");
    Gate cancelled;
    m.afterToken = [&](std::size_t count) {
        // Holds the model after its first token until the cancel has been made. Without the gate,
        // the number of tokens generated before the cancel would depend on timing.
        if (count == 1) cancelled.wait();
    };
    auto stream = generator()->generate("p");
    EXPECT_EQ(stream.next(), "Hello");
    stream.cancel();
    cancelled.open();

    // The run ends on another thread, so the counters are final only after this wait.
    ASSERT_TRUE(eventually([&] { return m.runsFinished.load() == 1; }));
    // The callback after the cancel answered stop: two tokens in all.
    EXPECT_EQ(m.generated.load(), 2u);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(CPUTokenStreamGeneratorTest, droppingTheStreamStopsGeneration) {
    auto& m = useModel({}, "x");
    Gate dropped;
    m.afterToken = [&](std::size_t count) {
        if (count == 1) dropped.wait();
    };
    {
        // The stream is destroyed at the end of this block while the model is held at token 1.
        // That alone must act like a cancel: token 2 is made, and its callback answers stop.
        auto stream = generator()->generate("p");
        EXPECT_EQ(stream.next(), "x");
    }
    dropped.open();
    ASSERT_TRUE(eventually([&] { return m.runsFinished.load() == 1; }));
    EXPECT_EQ(m.generated.load(), 2u);
}

TEST_F(CPUTokenStreamGeneratorTest, loadErrorEndsStreamBeforeAnyChunk) {
    loader.setBehaviour([](int, const std::filesystem::path&) -> std::shared_ptr<ModelContainer> {
        throw ModelLoadError("模型文件不完整");
    });
    // The call returns normally even though the load fails; the error is thrown by next.
    auto stream = generator()->generate("p");
    try {
        stream.next();
        FAIL() << "expected the load error";
    } catch (const ModelLoadError& e) {
        EXPECT_STREQ(e.what(), "模型文件不完整");
    }
}

TEST_F(CPUTokenStreamGeneratorTest, missingModelFolderFailsWithRuntimeLoadError) {
    quillora::test::TempDir dir;
    // Uses the real loading function in a backend of its own, so the error type is checked without
    // the fake.
    auto real =
        CPUBackend::create([](const std::filesystem::path& f) { return loadModelContainer(f); });
    auto stream = real->makeGenerator(dir / "absent", "local.llm.absent")->generate("p");
    EXPECT_THROW(stream.next(), ModelLoadError);
}

TEST_F(CPUTokenStreamGeneratorTest, preparationAndGenerationErrorsEndTheStream) {
    auto& failing = useModel({"a"});
    // Has to be set before the run starts, since preparing the input is the step that fails.
    failing.failPreparing = true;
    EXPECT_THROW(generator()->generate("p").collect(), std::runtime_error);

    auto midway =
        std::make_unique<FakeModelContext>(std::vector<std::string>{"first", " second", " third"});
    // The third token is in the script but must never arrive; the error takes its place.
    midway->failAfterTokens = 2;
    auto container = FakeLoader::containerOver(std::move(midway));
    loader.setBehaviour([container](int, const std::filesystem::path&) { return container; });
    // Needs another identifier: the table still holds the first model under modelID, so the new
    // behaviour would not be called for it.
    auto other = backend->makeGenerator("/models/other", "local.llm.other");
    auto stream = other->generate("p");
    // Text delivered before the error stays delivered.
    EXPECT_EQ(stream.next(), "first");
    EXPECT_EQ(stream.next(), " second");
    try {
        stream.next();
        FAIL() << "expected the generation error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "生成失败");
    }
}

TEST_F(CPUTokenStreamGeneratorTest, runsOfOneModelTakeTurns) {
    auto& m = useModel({"a", "b", "c"});
    Gate resume;
    std::atomic<bool> holdFirst{true};
    m.afterToken = [&](std::size_t) {
        // The exchange returns true only once, so just the first token of the first run waits, and
        // the second run passes freely.
        if (holdFirst.exchange(false)) resume.wait();
    };
    auto first = generator()->generate("one");
    // Reading this chunk proves that the first run already holds the model before the second is
    // requested.
    ASSERT_EQ(first.next(), "a");
    // That something does not happen can only be watched for a while, so the check below allows
    // 100 ms in which the second run must not start.
    auto second = generator()->generate("two");
    // While the first run holds the model, the second does not start.
    EXPECT_FALSE(
        eventually([&] { return m.runsStarted.load() == 2; }, std::chrono::milliseconds(100)));
    resume.open();

    // The first chunk was taken above, so two remain; the second run plays the script again from
    // its beginning.
    EXPECT_EQ(joined(first.collect()), "bc");
    EXPECT_EQ(joined(second.collect()), "abc");
    EXPECT_EQ(m.mostInside.load(), 1);
    EXPECT_EQ(m.prompts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(loader.loads(), 1);
}

TEST_F(CPUTokenStreamGeneratorTest, runsOfDifferentModelsProceedTogether) {
    // Each model waits inside its generation until the other is generating too.
    Gate aInside, bInside;
    std::atomic<bool> aSawB{false}, bSawA{false};
    auto a = std::make_unique<FakeModelContext>(std::vector<std::string>{"A"});
    auto b = std::make_unique<FakeModelContext>(std::vector<std::string>{"B"});
    a->afterToken = [&](std::size_t) {
        aInside.open();
        // The time limit turns a failure into a false result: if the runs took turns, this wait
        // would expire instead of hanging the test.
        aSawB = bInside.wait(std::chrono::seconds(5));
    };
    b->afterToken = [&](std::size_t) {
        bInside.open();
        bSawA = aInside.wait(std::chrono::seconds(5));
    };
    auto containerA = FakeLoader::containerOver(std::move(a));
    auto containerB = FakeLoader::containerOver(std::move(b));
    // Chosen by folder, not by load number, because the two loads may start in either order.
    loader.setBehaviour([&](int, const std::filesystem::path& f) {
        return f == "/models/a" ? containerA : containerB;
    });
    auto streamA = backend->makeGenerator("/models/a", "local.llm.a")->generate("p");
    auto streamB = backend->makeGenerator("/models/b", "local.llm.b")->generate("p");
    // Model A can finish in time only if B is generating too, although nobody has read streamB
    // yet: generate starts the work itself.
    EXPECT_EQ(streamA.collect(), std::vector<std::string>{"A"});
    EXPECT_EQ(streamB.collect(), std::vector<std::string>{"B"});
    EXPECT_TRUE(aSawB);
    EXPECT_TRUE(bSawA);
}

TEST_F(CPUTokenStreamGeneratorTest, memoryPressureDuringGenerationLetsItFinish) {
    auto& m = useModel({"one", " two"});
    Gate resume;
    m.afterToken = [&](std::size_t count) {
        if (count == 1) resume.wait();
    };
    auto stream = generator()->generate("p");
    EXPECT_EQ(stream.next(), "one");
    // The table lets go of the model while the run is held after token 1; the run keeps its own
    // hold on it and can deliver the rest.
    backend->handleMemoryPressure();
    resume.open();
    EXPECT_EQ(stream.next(), " two");
    EXPECT_EQ(stream.next(), std::nullopt);

    // This run needs a second load and gets a fresh model, so the hook above plays no part in it.
    generator()->generate("p").collect();
    EXPECT_EQ(loader.loads(), 2);
}

} // namespace
} // namespace quillora::platform::llm
