#include "scripting/script_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "storage/defaults_suite.h"

namespace vindle::scripting {
namespace {

namespace fs = std::filesystem;
using Store = ScriptPersistentStore;

// The same limits in memory and on the shared suite: a write past one is
// refused and leaves what was stored.
TEST(ScriptStore, EntriesAndTotalAreBounded) {
  fs::path dir = fs::temp_directory_path() / ("vindle-script-store-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  storage::DefaultsSuite suite("group.test", dir / "suite.plist");
  suite.set("other_setting", std::string(Store::kMaxEntryBytes, 'o'));  // not the scripts' to count
  for (storage::DefaultsSuite* backing : {static_cast<storage::DefaultsSuite*>(nullptr), &suite}) {
    SCOPED_TRACE(backing ? "suite" : "memory");
    Store store(backing);
    store.clear();
    const std::string big(Store::kMaxEntryBytes - 16, 'v');
    EXPECT_TRUE(store.write(big, std::string("a")));
    EXPECT_FALSE(store.write(big + std::string(32, 'v'), std::string("a"))) << "one entry past its limit";
    EXPECT_EQ(store.read(std::string("a"))->size(), big.size()) << "the refused write changed nothing";
    int written = 1;
    while (store.write(big, "k" + std::to_string(written))) ++written;
    EXPECT_EQ(written, static_cast<int>(Store::kMaxTotalBytes / Store::kMaxEntryBytes)) << "the total is bounded";
    EXPECT_FALSE(store.read("k" + std::to_string(written)));
    EXPECT_TRUE(store.write(std::string("smaller"), std::string("a"))) << "replacing counts the new value only";
    EXPECT_TRUE(store.write(std::nullopt, std::string("k1"))) << "removing is always allowed";

    store.clear();
    if (!backing) {
      int keys = 0;
      while (keys <= static_cast<int>(Store::kMaxEntries) && store.write(std::string("x"), "n" + std::to_string(keys)))
        ++keys;
      EXPECT_EQ(keys, static_cast<int>(Store::kMaxEntries)) << "the number of entries is bounded";
      store.clear();
    }
  }
  EXPECT_EQ(suite.object("other_setting")->get<std::string>()->size(), Store::kMaxEntryBytes);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vindle::scripting
