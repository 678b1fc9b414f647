// The device description: version text, hardware identifier, settings.

#include <gtest/gtest.h>

#include <filesystem>

#include "astrill/device_info.h"
#include "astrill/service_settings.h"
#include "storage/settings_store.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"
#include "../../storage/tests/storage_fixture.h"

namespace vindle::astrill {
namespace {

TEST(DeviceInfo, OperatingSystemVersionText) {
  EXPECT_EQ(operatingSystemVersionText(14, 0, 0), "14.0");
  EXPECT_EQ(operatingSystemVersionText(14, 2, 1), "14.2.1");
  EXPECT_EQ(operatingSystemVersionText(15, 0, 1), "15.0.1");
}

TEST(DeviceInfo, HardwareIDForm) {
  std::string id = makeHardwareID("alice");
  ASSERT_EQ(id.size(), 35u);
  EXPECT_TRUE(id.starts_with("IOS"));
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 3), std::string::npos);
}

class DeviceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_, dir_ / "suite.plist");
  }
  void TearDown() override {
    store_.reset();
  }
  void set(std::string_view key, const std::string& value) {
    ASSERT_EQ(store_->setSettingValue(*storage::AppGroupStore::settingKey(key), value),
              storage::AppGroupStore::SettingWrite::written);
  }
  vindle::testing::TempDirectory temp_{"vindle-astrill-device"};
  const std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<storage::AppGroupStore> store_;
};

TEST_F(DeviceSettings, NotConfiguredUntilEveryValueIsSet) {
  EXPECT_FALSE(loadServiceSettings(*store_));
  set("astrill.endpoint", "https://svc.test/api");
  set("astrill.service_key", "QUJD");
  set("astrill.user_agent", "UA");
  set("astrill.brand", "Brand01");
  set("astrill.mask_low", "0x10");
  EXPECT_FALSE(loadServiceSettings(*store_));
  set("astrill.mask_high", "not a number");
  EXPECT_FALSE(loadServiceSettings(*store_));
  set("astrill.mask_high", "17");
  auto settings = loadServiceSettings(*store_);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->masks.low, 16u);
  EXPECT_EQ(settings->masks.high, 17u);
  EXPECT_EQ(settings->trustedHost, "svc.test");
  EXPECT_EQ(settings->appPlatform, "iOS");
  EXPECT_EQ(settings->osName, "macOS");

  DeviceInfo first = currentDevice(*store_, *settings, "alice");
  EXPECT_EQ(first.hid.size(), 35u);
  EXPECT_EQ(first.appBrand, "Brand01");
  EXPECT_FALSE(first.instanceID);
  // Made once, then kept whatever the user name.
  DeviceInfo second = currentDevice(*store_, *settings, "bob");
  EXPECT_EQ(second.hid, first.hid);
  EXPECT_EQ(second.did, first.did);
  set("iosapi.hid.v1", "IOSKEPT");
  EXPECT_EQ(currentDevice(*store_, *settings, "carol").hid, "IOSKEPT");
}

// A server the list cannot take is not reported added: the sink throws and
// the list stays as it was.
class AstrillRepositorySink : public storage::testing::ServerStoreTest {};

TEST_F(AstrillRepositorySink, AServerTheListCannotTakeIsNotAdded) {
  RepositorySink sink(*repository);
  ProxyServer server = storage::testing::shadowsocksServer("astrill", "a.example", "pw");
  {
    vindle::testing::FileSizeCap cap(8);
    EXPECT_THROW(sink.addServer(server), storage::ServerStoreError);
  }
  EXPECT_TRUE(repository->servers().empty());
  sink.addServer(server);
  EXPECT_EQ(repository->servers().size(), 1u);
}

}  // namespace
}  // namespace vindle::astrill
