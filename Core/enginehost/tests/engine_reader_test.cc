// Every golden engine document must load in the engine's own configuration reader.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "route/config.h"
#include "support/json.h"
#include "testing/child_process.h"

namespace {

namespace fs = std::filesystem;

TEST(EngineReader, GoldenDocumentsLoadWithoutConfigurationErrors) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(VINDLE_ENGINEHOST_GOLDEN_DIR)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = vindle::testing::readFile(entry.path());
    auto json = vindle::parseJSON(text);
    ASSERT_TRUE(json);
    vc::ConfigPtr config(vc_config_parse(text.c_str()));
    ASSERT_NE(config, nullptr);
    ++count;
    if (json->contains("outbound")) {
      EXPECT_NE(config->primary.kind, VC_OUT_DIRECT) << "the primary outbound was not understood";
    }
    EXPECT_EQ(config->rules.size(), (*json)["route"]["rules"].size());
    EXPECT_EQ(config->outbounds.size(), json->value("outbounds", vindle::Json::array()).size());
  }
  EXPECT_GE(count, 7u);
}

}  // namespace
