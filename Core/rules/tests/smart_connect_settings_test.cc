#include "rules/smart_connect_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "storage/property_list.h"
#include "storage/settings_store.h"
#include "testing/file_size_cap.h"

namespace vindle::rules {
namespace {

TEST(SmartConnectSettings, ReadsWhatIsStoredAndStoresWhatIsGiven) {
  char pattern[] = "/tmp/vindle-smart-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  {
    storage::AppGroupStore store("group.test", dir / "store", dir / "suite.plist");
    SmartConnectSettings settings(store);
    EXPECT_FALSE(settings.autoHeal());
    EXPECT_FALSE(settings.autoSelectFastest());
    ASSERT_TRUE(settings.setAutoHeal(true));
    EXPECT_TRUE(settings.autoHeal());
    EXPECT_EQ(store.defaults()->object("smartConnect.autoHeal"), storage::PlistValue(true));
    ASSERT_TRUE(settings.toggleAutoHeal());
    EXPECT_FALSE(settings.autoHeal());
    EXPECT_EQ(store.defaults()->object("smartConnect.autoHeal"), storage::PlistValue(false));
    ASSERT_TRUE(settings.toggleAutoSelectFastest());
    ASSERT_TRUE(settings.toggleAutoSelectFastest());
    EXPECT_FALSE(settings.autoSelectFastest());
    {
      vindle::testing::FileSizeCap cap(8);
      EXPECT_FALSE(settings.toggleAutoHeal()) << "a refused change says so";
    }
    EXPECT_FALSE(settings.autoHeal()) << "and the switch stays as stored";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vindle::rules
