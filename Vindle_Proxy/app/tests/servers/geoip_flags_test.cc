#include "app/servers/geoip_flags.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "app_models/platform/qt_scheduler.h"
#include "geoip/tests/fixtures.h"

namespace vindle::app {
namespace {

geoip::GeoIPPaths fixturePaths() {
  geoip::GeoIPPaths paths;
  paths.bundledDirectory = geoip::testing::fixtureDirectory();
  return paths;
}

TEST(GeoIPFlags, AnAddressGetsItsCountrysFlagOnceTheDatabaseIsOpen) {
  ASSERT_FALSE(geoip::testing::fixtureDirectory().empty()) << "the test databases could not be written";
  QtMainExecutor main;
  int loaded = 0;
  std::vector<std::string> logged;
  GeoIPFlags flags(main, fixturePaths(), [&](const std::string& line) { logged.push_back(line); },
                   [&] { ++loaded; });
  // Opened off the interface thread: nothing until it answers.
  EXPECT_FALSE(flags.flagForHost(QStringLiteral("1.2.3.4")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded > 0; }, 10000));
  EXPECT_TRUE(flags.isLoaded());

  struct Case {
    const char* host;
    std::optional<QString> flag;
  } cases[] = {
      {"1.2.3.4", QStringLiteral("\U0001F1E9\U0001F1EA")},      // DE
      {"203.0.113.9", QStringLiteral("\U0001F1FA\U0001F1F8")},  // US
      {" 1.2.3.4 ", QStringLiteral("\U0001F1E9\U0001F1EA")},    // pasted with spaces
      {"198.51.100.1", QStringLiteral("\U0001F1EF\U0001F1F5")},  // JP
      {"192.0.2.1", std::nullopt},                              // not in the database
      {"vpn.example.com", std::nullopt},                        // names are not resolved
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flags.flagForHost(QString::fromLatin1(c.host)), c.flag) << c.host;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(loaded, 1);
}

TEST(GeoIPFlags, NoDatabaseMeansNoFlagsAndAServiceGoneBeforeItOpensIsNotCalled) {
  QtMainExecutor main;
  int loaded = 0;
  {
    GeoIPFlags flags(main, geoip::GeoIPPaths{}, {}, [&] { ++loaded; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded > 0; }, 10000));
    EXPECT_FALSE(flags.flagForHost(QStringLiteral("203.0.113.9")));
    // Only the built-in prefix table answers.
    EXPECT_EQ(flags.flagForHost(QStringLiteral("8.8.8.8")), QStringLiteral("\U0001F1FA\U0001F1F8"));
  }
  loaded = 0;
  {
    GeoIPFlags flags(main, fixturePaths(), {}, [&] { ++loaded; });
  }
  QTest::qWait(200);
  EXPECT_EQ(loaded, 0);
}

}  // namespace
}  // namespace vindle::app
