// The profile screens' store over the real repositories, when the active
// routing profile cannot follow a profile change: the change is stored, and
// what the screens are handed says the routing profile did not follow.
#include "app/profiles/profile_services.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "app_models/profiles/profile_import_texts.h"
#include "core_services/core_services.h"
#include "rules/routing_profile_store.h"
#include "storage/config_repository.h"
#include "storage_fixture.h"
#include "testing/file_size_cap.h"

namespace vindle::app {
namespace {

constexpr auto kWait = 60000;  // milliseconds; the worker thread answers long before

// No file grows past this while a test's store is refused: the routing
// profile below takes about 270 KB in an entry's rules, while everything
// else an import or a switch-off of the small profile writes stays far
// below it.
constexpr rlim_t kCap = 64 * 1024;

// A routing profile of many direct sites.
rules::RoutingProfileLink largeRoutingProfile() {
  std::string sites;
  for (int i = 0; i < 2000; ++i) sites += (i ? ",\"" : "\"") + std::string("site-") + std::to_string(i) + ".example\"";
  auto profile = rules::RoutingProfile::decode(R"({"name":"Big","globalProxy":false,"directSites":[)" + sites + "]}");
  EXPECT_TRUE(profile);
  return {rules::RoutingProfileLink::Kind::addAndActivate, profile};
}

const char* kProfile =
    "proxies:\n"
    "  - {name: one, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}\n"
    "proxy-groups:\n"
    "  - {name: Pick, type: select, proxies: [one]}\n"
    "rules:\n"
    "  - MATCH,Pick\n";

class ProfileServicesTest : public storage::testing::StorageTest {
 protected:
  CoreServices& core() { return processCoreServices(); }
  std::optional<ProfileImportReport> import(StoreProfileService& service, const QString& name) {
    std::optional<ProfileImportReport> report;
    QString error;
    bool answered = false;
    service.importProfile(ImportRequest{ImportRequest::Kind::text, QString::fromUtf8(kProfile), name}, {},
                          std::nullopt, [&](std::optional<ProfileImportReport> r, QString e) {
                            report = std::move(r);
                            error = std::move(e);
                            answered = true;
                          });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait));
    EXPECT_TRUE(report) << error.toStdString();
    return report;
  }
  bool routingProfileIn(const std::optional<Uuid>& entry) {
    for (const auto& e : core().configs.entries()) {
      if (e.id != entry) continue;
      return std::any_of(e.configuration.rules.begin(), e.configuration.rules.end(), [](const RoutingRule& r) {
        return r.value && *r.value == "site-1999.example";
      });
    }
    return false;
  }
};

// An import that makes its profile active while the routing profile is on:
// the profile is stored and in use, and its report says the routing profile
// could not follow into its configuration.
TEST_F(ProfileServicesTest, AnImportTheRoutingProfileCannotFollowIsStoredAndTold) {
  StoreProfileService service(core(), {});
  ASSERT_NE(rules::RoutingProfileStore(core().settings, core().configs).apply(largeRoutingProfile()).kind,
            rules::RoutingProfileOutcome::Kind::notWritten);
  std::optional<ProfileImportReport> report;
  {
    // Room for the new profile's own entry, none for the routing profile's
    // rules in it as well.
    vindle::testing::FileSizeCap cap(kCap);
    report = import(service, QStringLiteral("Work"));
  }
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->routingProblem);
  EXPECT_EQ(*report->routingProblem, routingNotFollowedText());
  EXPECT_EQ(service.activeProfileID(), report->profileID);
  EXPECT_FALSE(routingProfileIn(core().configs.activeConfigID()));

  auto again = import(service, QStringLiteral("Home"));  // with room
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->routingProblem);
  EXPECT_TRUE(routingProfileIn(core().configs.activeConfigID()));
}

// Switching the active profile off when the routing profile cannot follow
// into the entry that takes over: the profile is off, and the outcome says
// the routing profile did not follow.
TEST_F(ProfileServicesTest, ASwitchOffTheRoutingProfileCannotFollowIsDoneAndTold) {
  StoreProfileService service(core(), {});
  ASSERT_TRUE(import(service, QStringLiteral("Work")));
  ASSERT_NE(rules::RoutingProfileStore(core().settings, core().configs).apply(largeRoutingProfile()).kind,
            rules::RoutingProfileOutcome::Kind::notWritten);
  std::optional<ProfileChange> outcome;
  {
    vindle::testing::FileSizeCap cap(kCap);
    service.deactivate([&](ProfileChange told) { outcome = told; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, kWait));
  }
  EXPECT_EQ(outcome, ProfileChange::routingNotFollowed);
  EXPECT_FALSE(service.activeProfileID());
  EXPECT_FALSE(routingProfileIn(core().configs.activeConfigID()));
}

}  // namespace
}  // namespace vindle::app
