#include "core/Engines/EngineIDs.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(EngineIDs, prefixesTellCloudEntriesAndLocalModelsApart) {
    for (const auto& engine : CloudEngineCatalog::all())
        EXPECT_TRUE(EngineIDs::isCloud(engine.id)) << engine.id;
    for (const auto& model : ModelCatalog::all())
        EXPECT_TRUE(EngineIDs::isLocalModel(model.id)) << model.id;
    // The local-model engine itself is not one of the models, and no fixed id is a cloud entry.
    EXPECT_FALSE(EngineIDs::isLocalModel(EngineIDs::localLLM));
    for (const char* id :
         {EngineIDs::localFast, EngineIDs::localLLM, EngineIDs::cambridgeDictionary,
          EngineIDs::aiAction, EngineIDs::localApple, EngineIDs::systemDictionary})
        EXPECT_FALSE(EngineIDs::isCloud(id)) << id;
    EXPECT_FALSE(EngineIDs::isCloud("cloud"));
}
