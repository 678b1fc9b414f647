// The tunnel options screen's switches over the real settings store: each
// switch is a key of its own, and what is written reads back.

#include "app/routing/tunnel_options_store.h"

#include <gtest/gtest.h>

#include <map>

#include "storage/settings_store.h"
#include "storage_fixture.h"

namespace vindle::app {
namespace {

class TunnelOptionsStoreTest : public storage::testing::StorageTest {};

constexpr TunnelSwitch kAll[] = {
    TunnelSwitch::includeAllNetworks, TunnelSwitch::excludeLocalNetworks, TunnelSwitch::enforceRoutes,
    TunnelSwitch::tcpFastOpen,        TunnelSwitch::tlsFragment,          TunnelSwitch::dnsDirectFallback,
    TunnelSwitch::dnsDirectSystem,    TunnelSwitch::localProxy,           TunnelSwitch::allowLan,
};

TEST_F(TunnelOptionsStoreTest, EachSwitchIsAKeyOfItsOwn) {
  for (TunnelSwitch changed : kAll) {
    storage::AppGroupStore store("group.test", std::nullopt, suiteFile());
    StoreTunnelOptions options(store);
    std::map<TunnelSwitch, bool> before;
    for (TunnelSwitch k : kAll) before[k] = options.value(k);
    options.setValue(changed, !before[changed]);
    storage::AppGroupStore reread("group.test", std::nullopt, suiteFile());
    StoreTunnelOptions again(reread);
    for (TunnelSwitch k : kAll) {
      EXPECT_EQ(again.value(k), k == changed ? !before[k] : before[k])
          << "changed " << int(changed) << ", read " << int(k);
    }
    options.setValue(changed, before[changed]);
  }
}

}  // namespace
}  // namespace vindle::app
