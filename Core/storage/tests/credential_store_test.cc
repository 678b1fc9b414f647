#include "storage/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "storage/property_list.h"
#include "storage_fixture.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;
using testing::StorageTest;

class CredentialStoreTest : public StorageTest {
 protected:
  fs::path file() const { return shared() / "credentials.plist"; }
  KeychainStore store{"com.tassowe.vindleproxy", std::nullopt};
};

TEST_F(CredentialStoreTest, MissingFileReadsNothingAndIsNotCreated) {
  EXPECT_FALSE(store.data("airvpn-credentials"));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CredentialStoreTest, SetReplacesAndKeepsOtherItems) {
  ASSERT_TRUE(store.setData("one", "a"));
  EXPECT_EQ(modeOf(file()), 0600u);
  store.setData(std::string("b\0inary", 7), "b");
  store.setData("two", "a");
  EXPECT_EQ(store.data("a"), "two");
  EXPECT_EQ(store.data("b"), std::string("b\0inary", 7));
  auto dict = parsePropertyListDictionary(read(file()));
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->at("a"), PlistValue(PlistData{"two"}));
}

// The file is written from the items straight; its bytes must be those of
// the same items written as a property list of data values.
TEST(CredentialFileForm, DataDictionaryMatchesThePropertyListWriter) {
  std::vector<std::map<std::string, std::string>> tables = {
      {},
      {{"a", ""}, {"z", "{\"password\":\"<&>\"}"}},
      {{"b", "one"}, {std::string("b\0inary", 7), "two"}},  // cut short onto "b" by the library
  };
  // Every byte in a key, and data of every length across three lines.
  std::map<std::string, std::string> bytes;
  for (int c = 1; c < 256; ++c)
    bytes["k" + std::string(1, static_cast<char>(c)) + "k"] = std::string(static_cast<size_t>(c % 160), static_cast<char>(c));
  tables.push_back(bytes);
  for (const auto& entries : tables) {
    PlistDict dict;
    for (const auto& [key, value] : entries) dict.emplace(key, PlistValue(PlistData{value}));
    EXPECT_EQ(writeDataDictionaryXML(entries), writePropertyListXML(dict)) << entries.size();
  }
}

// The straight reader gives what the general one gives for every text the
// writer makes, and declines (leaving it to the general one) whatever it does
// not know for sure: each row is a file a person or another program may have
// written.
TEST(CredentialFileForm, StraightReaderAgreesWithThePropertyListReader) {
  auto general = [](std::string_view text) -> std::optional<std::map<std::string, std::string>> {
    auto dict = parsePropertyListDictionary(text);
    if (!dict) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : *dict) out.emplace(key, value.get<PlistData>()->bytes);
    return out;
  };
  std::map<std::string, std::string> many;
  for (int i = 0; i < 300; ++i)
    many["profile-secrets-" + std::to_string(1000 + i)] = std::string(static_cast<size_t>(i % 150), static_cast<char>('a' + i % 26));
  std::map<std::string, std::string> printable;
  for (int c = 0x20; c < 0x7f; ++c) printable["k" + std::string(1, static_cast<char>(c)) + "k"] = std::string(1, static_cast<char>(c));
  for (const auto& entries : std::vector<std::map<std::string, std::string>>{{}, {{"a", ""}}, many, printable}) {
    std::string text = writeDataDictionaryXML(entries);
    auto straight = readDataDictionaryXML(text);
    ASSERT_TRUE(straight) << entries.size();
    EXPECT_EQ(*straight, entries);
    EXPECT_EQ(*straight, general(text));
  }
  const std::string one = writeDataDictionaryXML({{"b", "two"}, {"c", "three"}});
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = one;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case declined[] = {
      {"keys out of order", replaced("<key>c</key>", "<key>a</key>")},
      {"a key repeated", replaced("<key>c</key>", "<key>b</key>")},
      {"another entity", replaced("<key>c</key>", "<key>&#99;</key>")},
      {"a spaced key", replaced("<key>c</key>", "<key> c</key>")},
      {"another indent", replaced("\t<key>c", "  <key>c")},
      {"a string value", replaced("<data>\n\tdGhyZWU=\n\t</data>", "<string>three</string>")},
      {"padding inside", replaced("\tdGhyZWU=\n", "\tdGg=\n\tZWU=\n")},
      {"a comment", replaced("<dict>\n", "<dict>\n<!-- x -->\n")},
      {"more after the end", one + "\n"},
      {"cut short", one.substr(0, one.size() - 9)},
      {"a non-ASCII key", writeDataDictionaryXML({{"k\xc3\xa9", "v"}})},
      {"a binary list", std::string("bplist00") + one},
  };
  for (const auto& c : declined) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readDataDictionaryXML(c.text), std::nullopt);
  }
}

TEST_F(CredentialStoreTest, RemovingAnAbsentItemStillCreatesTheFile) {
  store.removeData("nothing");
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(CredentialStoreTest, MigrationCreatesAnEmptyFileOnce) {
  store.migrateKeychainItems({"proxy-server-password-x"});
  ASSERT_TRUE(fs::exists(file()));
  store.setData("v", "k");
  store.migrateKeychainItems({"k"});
  EXPECT_EQ(store.data("k"), "v");
}

TEST_F(CredentialStoreTest, HelperRewritesAnExistingFileKeepingOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  store.setData("old", "proxy-server-password-a");
  ASSERT_EQ(::chown(file().c_str(), 4321, 4321), 0);
  setProcessRole(ProcessRole::tunnelHelper);
  store.setData("new", "proxy-server-password-a");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(store.data("proxy-server-password-a"), "new");
}

TEST_F(CredentialStoreTest, HelperNeverCreatesTheFile) {
  setProcessRole(ProcessRole::tunnelHelper);
  store.setData("x", "k");
  store.migrateKeychainItems({});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CredentialStoreTest, OwnFileWithALooseModeIsTightenedAndUsed) {
  store.setData("secret", "k");
  ::chmod(file().c_str(), 0644);
  EXPECT_EQ(store.data("k"), "secret");
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(KeychainStore::updateCredentialsFile([](CredentialItems& items) {
              items["k2"] = "other";
              return true;
            }),
            CredentialWrite::written);
  EXPECT_EQ(store.data("k2"), "other");
}

TEST_F(CredentialStoreTest, LooseFileThatIsNotPlainlyOursIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
  } cases[] = {
      {"second_hard_link", [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "elsewhere"); }},
      {"symbolic_link", [](const fs::path& f) {
         fs::rename(f, f.parent_path() / "elsewhere");
         fs::create_symlink(f.parent_path() / "elsewhere", f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    fs::remove(shared() / "elsewhere");
    store.setData("secret", "k");
    ::chmod(file().c_str(), 0644);
    c.arrange(file());
    std::string before = read(shared() / "elsewhere");
    EXPECT_FALSE(store.data("k"));
    EXPECT_EQ(KeychainStore::updateCredentialsFile([](CredentialItems& items) {
                items["k2"] = "other";
                return true;
              }),
              CredentialWrite::refused);
    EXPECT_FALSE(store.setData("changed", "k")) << "a refused file takes no change";
    EXPECT_FALSE(store.removeData("k"));
    EXPECT_EQ(read(shared() / "elsewhere"), before);
    EXPECT_EQ(modeOf(shared() / "elsewhere"), 0644u);
  }
}

TEST_F(CredentialStoreTest, ForeignOwnerIsRefusedInTheApplication) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  store.setData("secret", "k");
  ASSERT_EQ(::chown(file().c_str(), 4321, 4321), 0);
  EXPECT_FALSE(store.data("k"));
  setProcessRole(ProcessRole::tunnelHelper);
  EXPECT_EQ(store.data("k"), "secret");
}

TEST_F(CredentialStoreTest, MalformedFileIsMovedAsideBeforeAWrite) {
  SystemExtensionContainer::ensureDirectory();
  write(file(), "<plist><dict><key>k</key><string>text, not data</string></dict></plist>");
  ::chmod(file().c_str(), 0600);
  EXPECT_FALSE(store.data("k"));
  store.setData("v", "n");
  EXPECT_EQ(store.data("n"), "v");
  bool aside = false;
  for (const auto& e : fs::directory_iterator(shared())) {
    aside |= e.path().filename().string().starts_with("credentials.plist.unreadable-");
  }
  EXPECT_TRUE(aside);
}

TEST_F(CredentialStoreTest, ServesTheProviderInterface) {
  MullvadCredentialStoring& storing = store;
  EXPECT_TRUE(storing.store("record", "mullvad-credentials"));
  EXPECT_EQ(storing.read("mullvad-credentials"), "record");
  EXPECT_TRUE(storing.remove("mullvad-credentials"));
  EXPECT_FALSE(storing.read("mullvad-credentials"));
}

}  // namespace
}  // namespace vindle::storage
