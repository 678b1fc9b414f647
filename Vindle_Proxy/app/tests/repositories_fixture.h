#pragma once

// Real repositories over the storage fixture's fresh shared directory: the
// settings store, its configuration entries and its profiles, for the tests
// of the stores the screens use.

#include <memory>
#include <optional>

#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"

namespace vindle::app::testing {

class RepositoriesTest : public storage::testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_unique<storage::AppGroupStore>("group.test", std::nullopt, suiteFile());
    configs = std::make_unique<storage::ConfigRepository>(*store);
    profiles = std::make_unique<storage::ProfileRepository>(*store);
  }

  std::unique_ptr<storage::AppGroupStore> store;
  std::unique_ptr<storage::ConfigRepository> configs;
  std::unique_ptr<storage::ProfileRepository> profiles;
};

}  // namespace vindle::app::testing
