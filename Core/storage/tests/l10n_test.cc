#include "storage/l10n.h"

#include "storage_fixture.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {

using testing::StorageTest;
using Language = L10n::Language;

class L10nTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    defaults = std::make_unique<DefaultsSuite>("standard", root() / "config" / "standard.plist");
    tables = {{"en", {{"connect", "Connect"}, {"english.only", "Only English"}}}, {"fr", {{"connect", "Connecter"}}}};
  }
  std::unique_ptr<DefaultsSuite> defaults;
  StringTables tables;
};

TEST_F(L10nTest, LanguageEnvironmentListPicksTheFirstMatch) {
  ::setenv("LANGUAGE", "pt:fr", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  auto preferred = L10n::preferredLanguagesFromEnvironment();
  ::unsetenv("LANGUAGE");
  ::unsetenv("LANG");
  EXPECT_EQ(preferred, (std::vector<std::string>{"pt", "fr", "de-DE"}));
  L10n l10n(defaults.get(), tables, preferred);
  EXPECT_EQ(l10n.language(), Language::french);
  EXPECT_EQ(l10n.localized("connect"), "Connecter");
  EXPECT_EQ(l10n.localized("english.only"), "Only English");
  EXPECT_EQ(l10n.localized("nowhere"), "nowhere");
  EXPECT_EQ(l10n.localized("nowhere", "Fallback"), "Fallback");
}

TEST_F(L10nTest, SystemLanguageMatching) {
  struct Case {
    std::vector<std::string> preferred;
    Language expected;
  };
  const std::vector<Case> cases = {
      {{"pt-PT", "fr-CA"}, Language::french},
      {{"zh-Hant-TW"}, Language::chineseTraditional},
      {{"nb-NO"}, Language::english},
      {{"es-MX"}, Language::spanish},
      {{"pt-BR"}, Language::portuguese},
      {{"zh-TW"}, Language::english},
      {{}, Language::english},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L10n::detectSystemLanguage(c.preferred), c.expected) << ::testing::PrintToString(c.preferred);
  }
}

TEST_F(L10nTest, StoredChoiceWinsAndChangesAreStoredAndAnnounced) {
  ASSERT_TRUE(defaults->set("VindleProxy_Language", PlistValue(std::string("Chinese"))));
  EXPECT_EQ(L10n(defaults.get(), tables, {"fr"}).language(), Language::chineseSimplified);
  ASSERT_TRUE(defaults->set("VindleProxy_Language", PlistValue(std::string("Klingon"))));
  EXPECT_EQ(L10n(defaults.get(), tables, {"fr"}).language(), Language::french);
  ASSERT_TRUE(defaults->set("VindleProxy_Language", PlistValue(std::string("Deutsch"))));
  L10n l10n(defaults.get(), tables, {"fr"});
  EXPECT_EQ(l10n.language(), Language::german);

  std::vector<Language> seen;
  l10n.addObserver([&](Language l) { seen.push_back(l); });
  EXPECT_TRUE(l10n.setLanguage(Language::german));  // no change: nothing stored or announced
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(l10n.setLanguage(Language::arabic));
  EXPECT_EQ(seen, std::vector<Language>{Language::arabic});
  EXPECT_EQ(defaults->object("VindleProxy_Language"), PlistValue(std::string("العربية")));
  EXPECT_EQ(defaults->object("AppleLanguages"), PlistValue(PlistArray{PlistValue(std::string("ar"))}));
  EXPECT_TRUE(L10n::isRightToLeft(Language::arabic));
  EXPECT_FALSE(L10n::isRightToLeft(Language::hindi));
}

// A choice the suite cannot take: the language stays as stored and nobody
// is told of a change.
TEST_F(L10nTest, AChoiceTheSuiteCannotTakeChangesNothing) {
  L10n l10n(defaults.get(), tables, {"fr"});
  std::vector<Language> seen;
  l10n.addObserver([&](Language l) { seen.push_back(l); });
  {
    vindle::testing::FileSizeCap cap(64);
    EXPECT_FALSE(l10n.setLanguage(Language::german));
  }
  EXPECT_EQ(l10n.language(), Language::french);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(defaults->object("VindleProxy_Language"));
  EXPECT_EQ(L10n(defaults.get(), tables, {"fr"}).language(), Language::french);
}

}  // namespace
}  // namespace vindle::storage
