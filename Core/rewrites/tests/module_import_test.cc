#include "rewrites/module_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "rewrites/tests/fake_pages.h"
#include "rewrites/remote_script_store.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"

namespace vindle::rewrites {
namespace {

namespace fs = std::filesystem;

TEST(ModuleImport, PreviewThenApprovedInstall) {
  fs::path dir = fs::temp_directory_path() / ("vindle-module-import-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  storage::AppGroupStore store("group.test", dir, dir / "suite.plist");
  storage::ConfigRepository configs(store);
  FakePages web;
  web.pages["https://cdn.test/fix.js"] = "$done({});";
  const std::string module = R"(name: Fix
http:
  mitm: [api.test]
script:
  - {name: fix, match: ^https://api, type: response, require-body: true}
  - {name: plain, match: ^https://b, type: request}
  - {name: orphan, match: ^https://c, type: request}
script-providers:
  fix: {url: https://cdn.test/fix.js}
  plain: {url: http://cdn.test/plain.js}
)";
  auto prepared = prepareModule(module, "fix.stoverride", web, configs);
  ASSERT_TRUE(std::holds_alternative<ModulePreview>(prepared)) << std::get<std::string>(prepared);
  const auto& preview = std::get<ModulePreview>(prepared);
  ASSERT_EQ(preview.scripts.size(), 1u);
  EXPECT_EQ(preview.scripts[0].sha256, sha256Hex("$done({});"));
  EXPECT_EQ(preview.failedScripts,
            (std::vector<std::string>{"plain: only https addresses are accepted", "orphan: no script provider"}));
  EXPECT_EQ(preview.hostsAdded, (std::vector<std::string>{"api.test"}));
  EXPECT_TRUE(configs.entries().empty() || configs.entries()[0].configuration.filters.empty());
  EXPECT_FALSE(fs::exists(remoteScriptPath(dir, "https://cdn.test/fix.js")));

  installModule(preview, configs, dir);
  auto config = targetConfigEntry(configs).configuration;
  ASSERT_EQ(config.filters.size(), 1u);
  EXPECT_EQ(config.filters[0].type, "http-response");
  EXPECT_TRUE(config.filters[0].requiresBody);
  EXPECT_EQ(config.filters[0].scriptPath, remoteScriptPath(dir, "https://cdn.test/fix.js").string());
  EXPECT_TRUE(config.httpsDecryption.enabled);
  EXPECT_TRUE(fs::exists(config.filters[0].scriptPath));

  auto empty = prepareModule("script-providers:\n  a: {url: https://x/a.js}\n", "m", web, configs);
  EXPECT_EQ(std::get<std::string>(empty), "The module adds nothing that can be used.");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vindle::rewrites
