#include "rules/smart_connect_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "storage/property_list.h"
#include "storage/settings_store.h"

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
    settings.setAutoHeal(true);
    EXPECT_TRUE(settings.autoHeal());
    EXPECT_EQ(store.defaults()->object("smartConnect.autoHeal"), storage::PlistValue(true));
    settings.toggleAutoHeal();
    EXPECT_FALSE(settings.autoHeal());
    EXPECT_EQ(store.defaults()->object("smartConnect.autoHeal"), storage::PlistValue(false));
    settings.toggleAutoSelectFastest();
    settings.toggleAutoSelectFastest();
    EXPECT_FALSE(settings.autoSelectFastest());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vindle::rules
