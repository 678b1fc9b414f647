#include "scripting/script_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "storage/defaults_suite.h"
#include "testing/file_size_cap.h"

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
  // not the scripts' to count
  ASSERT_TRUE(suite.set("other_setting", std::string(Store::kMaxEntryBytes, 'o')));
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

// Each script has its own share of the store, counted by the script that
// last wrote an entry; a refusal names the limit and keeps what was stored.
TEST(ScriptStore, EachScriptHasItsShare) {
  fs::path dir = fs::temp_directory_path() / ("vindle-script-share-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  storage::DefaultsSuite suite("group.test", dir / "suite.plist");
  using R = Store::WriteResult;
  const std::size_t half = Store::kMaxScriptBytes / 2 - 16;
  struct Step {
    const char* name;
    const char* owner;
    const char* key;
    std::size_t bytes;  // 0 removes
    R expected;
  };
  const Step steps[] = {
      {"a takes half its share", "a.js", "a1", half, R::written},
      {"a takes the other half", "a.js", "a2", half, R::written},
      {"a is full", "a.js", "a3", 100, R::scriptFull},
      {"another script still writes", "b.js", "b1", 100, R::written},
      {"an entry past its own limit", "b.js", "b2", Store::kMaxEntryBytes + 1, R::entryTooLarge},
      {"replacing counts the new value", "a.js", "a1", 10, R::written},
      {"so a has room again", "a.js", "a3", 100, R::written},
      {"b takes over a's entry", "b.js", "a2", half, R::written},
      {"which leaves a room", "a.js", "a4", half, R::written},
      {"removing frees the share", "a.js", "a4", 0, R::written},
      {"a writes again", "a.js", "a4", half, R::written},
      {"no key", "a.js", "", 1, R::badKey},
  };
  for (storage::DefaultsSuite* backing : {static_cast<storage::DefaultsSuite*>(nullptr), &suite}) {
    SCOPED_TRACE(backing ? "suite" : "memory");
    Store store(backing);
    store.clear();
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      auto before = store.read(std::string(step.key));
      std::optional<std::string> value;
      if (step.bytes) value = std::string(step.bytes, 'v');
      EXPECT_EQ(store.write(step.owner, value, std::string(step.key)), step.expected);
      if (step.expected != R::written) {
        EXPECT_EQ(store.read(std::string(step.key)), before) << "nothing changed";
      }
    }
    EXPECT_EQ(store.all().size(), 5u) << "the bookkeeping is not an entry";

    // The total holds across scripts.
    int scripts = 0;
    R last = R::written;
    while (last == R::written && scripts < 64) {
      std::string owner = "s" + std::to_string(scripts++) + ".js";
      last = store.write(owner, std::string(Store::kMaxEntryBytes - 64, 't'), owner);
    }
    EXPECT_EQ(last, R::storeFull);

    // A script's number of entries is bounded too.
    store.clear();
    std::size_t keys = 0;
    while (keys <= Store::kMaxScriptEntries &&
           store.write("many.js", std::string("x"), "n" + std::to_string(keys)) == R::written)
      ++keys;
    EXPECT_EQ(keys, Store::kMaxScriptEntries);
    EXPECT_EQ(store.write("other.js", std::string("x"), std::string("o")), R::written);
    store.clear();
    EXPECT_EQ(store.write("many.js", std::string("x"), std::string("n0")), R::written) << "clear forgets the owners";
    store.clear();
  }
  fs::remove_all(dir);
}

// A suite whose file cannot be written: each change says so and the store
// keeps what it held.
TEST(ScriptStore, ChangesTheSuiteCannotTakeAreNotWritten) {
  fs::path dir = fs::temp_directory_path() / ("vindle-script-unwritten-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  storage::DefaultsSuite suite("group.test", dir / "suite.plist");
  Store store(&suite);
  ASSERT_EQ(store.write("a.js", std::string("kept"), std::string("a")), Store::WriteResult::written);
  {
    vindle::testing::FileSizeCap cap(64);
    EXPECT_EQ(store.write("a.js", std::string("changed"), std::string("a")), Store::WriteResult::notWritten);
    EXPECT_EQ(store.write("a.js", std::nullopt, std::string("a")), Store::WriteResult::notWritten);
    EXPECT_FALSE(store.write(std::string("new"), std::string("b")));
    EXPECT_FALSE(store.clear());
  }
  EXPECT_EQ(store.all(), (std::map<std::string, std::string>{{"a", "kept"}}));
  EXPECT_TRUE(store.clear());
  EXPECT_TRUE(store.all().empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vindle::scripting
