#pragma once

// The profile store over real repositories in a private shared directory
// (through the storage fixture), as the verbs open it.

#include <memory>

#include "../../storage/tests/storage_fixture.h"
#include "profiles/profile_store.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"

namespace vindle::profiles::testing {

class ProfileStoreFixture : public storage::testing::ServerStoreTest {
 protected:
  void SetUp() override {
    ServerStoreTest::SetUp();
    profiles = std::make_unique<storage::ProfileRepository>(*store);
    configs = std::make_unique<storage::ConfigRepository>(*store);
    profileStore = std::make_unique<ProfileStore>(*store, *profiles, *repository, *configs);
  }
  void TearDown() override {
    profileStore.reset();
    configs.reset();
    profiles.reset();
    ServerStoreTest::TearDown();
  }
  std::unique_ptr<storage::ProfileRepository> profiles;
  std::unique_ptr<storage::ConfigRepository> configs;
  std::unique_ptr<ProfileStore> profileStore;
};

}  // namespace vindle::profiles::testing
