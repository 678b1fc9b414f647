#include "app_models/shell/launch_alerts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_models/shell/shared_directory_texts.h"

namespace vindle::app {
namespace {

// Each case: whether the greeting shows, whether the shared directory has a
// problem, the events in order ("answered", "greeted"), and the connect
// alerts' holds and releases that follow, in order.
TEST(LaunchAlerts, TheConnectAlertWaitsForTheStorageAlertAndTheGreeting) {
  struct Case {
    const char* name;
    bool greeting;
    bool problem;
    std::vector<std::string> events;
    std::vector<bool> holds;
  } cases[] = {
      {"nothing to wait for", false, false, {}, {}},
      {"the storage alert alone", false, true, {"answered"}, {true, false}},
      {"the greeting alone", true, false, {"greeted"}, {true, false}},
      {"answered during the greeting", true, true, {"answered", "greeted"}, {true, false}},
      {"greeted before answering", true, true, {"greeted", "answered"}, {true, false}},
      {"still open", true, true, {"greeted"}, {true}},
  };
  for (const Case& c : cases) {
    std::vector<bool> holds;
    LaunchAlerts alerts(c.greeting, [&](bool held) { holds.push_back(held); });
    std::optional<storage::SharedDirectoryProblem> problem;
    if (c.problem) problem = storage::SharedDirectoryProblem{.directory = "/var/lib/vindleproxy", .user = "alice"};
    auto text = alerts.storageAlert(problem);
    ASSERT_EQ(text.has_value(), c.problem) << c.name;
    if (text) {
      EXPECT_TRUE(text->endsWith(sharedDirectoryText(*problem))) << c.name;
      EXPECT_TRUE(text->startsWith(QStringLiteral("Servers, profiles and rules can"))) << c.name;
    }
    for (const auto& event : c.events) {
      if (event == "answered") alerts.storageAlertAnswered();
      if (event == "greeted") alerts.greetingFinished();
    }
    EXPECT_EQ(holds, c.holds) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
