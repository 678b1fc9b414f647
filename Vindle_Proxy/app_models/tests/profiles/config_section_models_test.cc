#include <QFile>
#include <QUrl>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include "app_models/profiles/config_section_models.h"
#include "app_models/testing/config_editor_fakes.h"

namespace vindle::app {
namespace {

template <typename T>
struct Bound {
  T value{};
  int writes = 0;
  SectionBinding<T> get() {
    return {&value, [this] { ++writes; }};
  }
};

TEST(HostsEditor, TrimsOnSaveReplacesByNameAndSortsByCodePoint) {
  Bound<HostMap> hosts;
  struct Case {
    const char* name;
    QString host, address;
    bool saves;
  } cases[] = {
      {"spaces around both", " b \t", "10.0.0.2 ", true},
      {"spaces-only name", "   ", "10.0.0.9", false},
      {"blank address", "x", "\t", false},
      {"a line break is not blank", "\n", "1", true},
      {"capital first", "B", "10.0.0.3", true},
      {"lower a", "a", "10.0.0.1", true},
      {"existing name gets the new address", "b", "10.0.0.22", true},
  };
  for (const auto& c : cases) {
    HostFormModel form(hosts.get());
    form.setHostname(c.host);
    form.setAddress(c.address);
    EXPECT_EQ(form.canSave(), c.saves) << c.name;
    EXPECT_EQ(form.problem().has_value(), !c.saves) << c.name;
    EXPECT_EQ(form.save(), c.saves) << c.name;
  }
  QStringList order, addresses;
  for (const auto& row : hostRows(hosts.value)) {
    order << row.host;
    addresses << row.address;
  }
  EXPECT_EQ(order, (QStringList{"\n", "B", "a", "b"}));
  EXPECT_EQ(addresses, (QStringList{"1", "10.0.0.3", "10.0.0.1", "10.0.0.22"}));
  removeHost(hosts.get(), "B");
  EXPECT_EQ(hosts.value.size(), 3u);
  EXPECT_EQ(hosts.writes, 6);
}

TEST(URLRewriteEditor, ReplacementIsRequiredOnlyForRedirectKindsAndStoredAsTyped) {
  struct Case {
    const char* name;
    URLRewriteType type;
    QString pattern, replacement;
    bool saves;
  } cases[] = {
      {"302 without replacement", URLRewriteType::redirect302, "^http://a", "", false},
      {"reject needs none", URLRewriteType::reject, "^http://a", "", true},
      {"reject-200 keeps a typed replacement", URLRewriteType::reject200, " ^a ", "kept", true},
      {"blank pattern", URLRewriteType::rejectNoDrop, " \t", "", false},
      {"header with replacement", URLRewriteType::header, "^a", "https://b", true},
  };
  Bound<std::vector<URLRewrite>> list;
  for (const auto& c : cases) {
    URLRewriteFormModel form(list.get());
    EXPECT_EQ(form.type(), URLRewriteType::redirect302);
    form.setPattern(c.pattern);
    form.setReplacement(c.replacement);
    form.setType(c.type);
    EXPECT_EQ(form.showsReplacement(), urlRewriteTakesReplacement(c.type)) << c.name;
    EXPECT_EQ(form.save(), c.saves) << c.name;
  }
  ASSERT_EQ(list.value.size(), 3u);
  EXPECT_EQ(list.value[1].pattern, " ^a ");
  EXPECT_EQ(list.value[1].replacement, "kept");
  EXPECT_EQ(urlRewriteBadge(URLRewriteType::rejectNoDrop), "REJECT-NO-DROP");
  EXPECT_EQ(urlRewriteBadge(URLRewriteType::redirect307), "307");
  moveIn(list.get(), {0}, 3);
  EXPECT_EQ(list.value[2].type, URLRewriteType::reject);
  removeFrom(list.get(), {0});
  EXPECT_EQ(list.value.size(), 2u);
}

TEST(HeaderRewriteEditor, DeleteClearsTheValueAndLabelsFollowTheBehaviour) {
  Bound<std::vector<HeaderRewrite>> list;
  HeaderRewriteFormModel form(list.get());
  EXPECT_EQ(form.direction(), RewriteDirection::request);
  EXPECT_FALSE(form.canSave());
  form.setURLPattern("^https://api\\.");
  form.setHeaderName("X-Test");
  EXPECT_TRUE(form.canSave());  // an empty value is fine
  form.setValue("typed");
  form.setBehavior(HeaderRewriteBehavior::replaceRegex);
  EXPECT_EQ(form.valueLabel(), "Value (regex replacement)");
  form.setBehavior(HeaderRewriteBehavior::del);
  EXPECT_FALSE(form.showsValue());
  ASSERT_TRUE(form.save());
  EXPECT_EQ(list.value[0].value, "");
  form.setBehavior(HeaderRewriteBehavior::replace);
  EXPECT_EQ(form.valueLabel(), "Value");
  EXPECT_EQ(form.value(), "typed");
  form.setHeaderName(" ");
  EXPECT_FALSE(form.save());

  HeaderRewrite shown;
  shown.headerName = "Accept";
  shown.value = "1";
  EXPECT_EQ(headerRewriteSummary(shown), "Accept: 1");
  shown.value.clear();
  EXPECT_EQ(headerRewriteSummary(shown), "Accept");
  EXPECT_EQ(directionBadge(RewriteDirection::response), "RESPONSE");
  EXPECT_EQ(directionTitle(RewriteDirection::request), "Request");
}

TEST(BodyRewriteEditor, ClearsOtherKindsFieldsAndNeverStoresAPatternThatDoesNotCompile) {
  using Kind = BodyRewrite::Kind;
  struct Case {
    const char* name;
    Kind kind;
    QString url, find, replacement, path, value;
    bool saves;
    bool compileError;
  } cases[] = {
      {"regex without replacement", Kind::replaceRegex, "^https://a", "ads", "", "$.x", "1", true, false},
      {"find pattern that does not compile", Kind::replaceRegex, "^https://a", "(unclosed", "x", "", "", false, true},
      {"URL pattern that does not compile", Kind::jsonDel, "[a-", "", "", "$.x", "", false, true},
      {"json-add clears regex fields", Kind::jsonAdd, "^a", "typed", "typed", "$.a", "1", true, false},
      {"json-replace value of spaces", Kind::jsonReplace, "^a", "", "", "$.a", "  ", false, false},
      {"json-del drops the value", Kind::jsonDel, "^a", "", "", "$.a", "typed", true, false},
  };
  Bound<std::vector<BodyRewrite>> list;
  for (const auto& c : cases) {
    BodyRewriteFormModel form(list.get());
    EXPECT_EQ(form.direction(), RewriteDirection::response);
    EXPECT_EQ(form.kind(), Kind::replaceRegex);
    form.setURLPattern(c.url);
    form.setFindPattern(c.find);
    form.setReplacement(c.replacement);
    form.setJSONPath(c.path);
    form.setJSONValue(c.value);
    form.setKind(c.kind);
    const auto problem = form.problem();
    EXPECT_EQ(problem.has_value(), !c.saves) << c.name;
    if (c.compileError) {
      ASSERT_TRUE(problem) << c.name;
      EXPECT_TRUE(problem->contains("not a valid regular expression")) << c.name << ": " << problem->toStdString();
    }
    const std::size_t before = list.value.size();
    EXPECT_EQ(form.save(), c.saves) << c.name;
    EXPECT_EQ(list.value.size(), before + (c.saves ? 1 : 0)) << c.name;
  }
  ASSERT_EQ(list.value.size(), 3u);
  EXPECT_EQ(list.value[0].jsonPath, "");
  EXPECT_EQ(list.value[0].replacement, "");
  EXPECT_EQ(list.value[1].findPattern, "");
  EXPECT_EQ(list.value[1].replacement, "");
  EXPECT_EQ(list.value[1].jsonValue, "1");
  EXPECT_EQ(list.value[2].jsonValue, "");
  EXPECT_EQ(list.writes, 3);
  EXPECT_EQ(bodyRewriteSummary(BodyRewrite::regex(RewriteDirection::response, "u", "a", "b")),
            QString::fromUtf8("a \u2192 b"));
  EXPECT_EQ(bodyRewriteSummary(list.value[2]), "json-del $.a ");
}

TEST(MapLocalEditor, ReadsStatusCodesAsTheFormSays) {
  struct Case {
    QString text;
    std::int64_t code;
  } cases[] = {{"404", 404},  {"", 200},      {"abc", 200},   {" 404", 200},
               {"+201", 201}, {"-1", -1},     {"99999", 99999}, {"-", 200},
               {"+", 200},    {"99999999999999999999", 200}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(mapLocalStatusCode(c.text), c.code) << c.text.toStdString();
}

TEST(MapLocalEditor, RefusesFileNamesThatLeaveTheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(dir.path().toStdString()) / "MapLocal";
  fs::create_directories(folder / "sub");
  fs::create_directories(fs::path(dir.path().toStdString()) / "outside");
  fs::create_directory_symlink(fs::path(dir.path().toStdString()) / "outside", folder / "escape");
  fs::create_symlink("/etc/hostname", folder / "hostname.txt");
  struct Case {
    const char* file;
    bool allowed;
  } cases[] = {{"answer.json", true},         {"sub/answer.json", true},  {"./answer.json", true},
               {"/etc/passwd", false},        {"../secret", false},       {"sub/../../secret", false},
               {"escape/answer.json", false}, {"hostname.txt", false},    {"not-yet-there/x.json", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(!mapLocalFileProblem(c.file, folder).has_value(), c.allowed) << c.file;
  }

  Bound<std::vector<MapLocal>> list;
  MapLocalFormModel form(list.get(), folder);
  EXPECT_EQ(form.statusCode(), "200");
  form.setURLPattern(" ^https://a ");
  form.setFile("../../etc/passwd");
  ASSERT_TRUE(form.problem());
  EXPECT_FALSE(form.save());
  EXPECT_TRUE(list.value.empty());
  form.setFile("answer.json");
  form.setStatusCode("+201");
  ASSERT_TRUE(form.save());
  EXPECT_EQ(list.value[0].urlPattern, " ^https://a ");
  EXPECT_EQ(list.value[0].statusCode, 201);
  EXPECT_EQ(list.value[0].contentType, "");
}

TEST(GeneralSettingsEditor, ChangesOnlyWhatItShows) {
  Bound<GeneralSettings> general;
  const GeneralSettings before = general.value;
  GeneralSettingsModel model(general.get());
  model.setOn(GeneralSettingsModel::Switch::ipv6, true);
  EXPECT_TRUE(general.value.ipv6);
  EXPECT_EQ(general.value.preferIPv6, before.preferIPv6);
  model.add(GeneralSettingsModel::List::fallbackDnsServer);
  model.add(GeneralSettingsModel::List::fallbackDnsServer);
  EXPECT_EQ(general.value.fallbackDnsServer, (std::vector<std::string>{"", ""}));
  model.setEntry(GeneralSettingsModel::List::skipProxy, 1, "192.168.2.0/24");
  EXPECT_EQ(general.value.skipProxy[0], before.skipProxy[0]);
  EXPECT_EQ(general.value.skipProxy[1], "192.168.2.0/24");
  model.remove(GeneralSettingsModel::List::dnsServer, {0, 1});
  EXPECT_TRUE(general.value.dnsServer.empty());
  model.setProxyTestURL("http://example.com/204");
  EXPECT_EQ(general.writes, 6);
  EXPECT_EQ(GeneralSettingsModel::look(GeneralSettingsModel::List::skipProxy).placeholder, "Host/CIDR");
}

TEST(ScriptRuleEditor, SwitchesCronPatternsAndTakesScriptsOnlyFromTheLibrary) {
  Bound<std::vector<Filter>> filters;
  QStringList library{"a.js", "b.js"};
  FilterFormModel form(filters.get(), [&] { return library; });
  form.loadScripts();
  EXPECT_EQ(form.pattern(), ".*");
  form.setType("cron");
  EXPECT_EQ(form.pattern(), "0 * * * *");
  form.setType("http-request");
  EXPECT_EQ(form.pattern(), ".*");
  form.setPattern("^https://x");
  form.setType("cron");
  EXPECT_EQ(form.pattern(), "^https://x");
  EXPECT_FALSE(form.isValid());

  struct Case {
    const char* name;
    QString pattern;
    bool valid;
  } cron[] = {{"six fields", "0 0 * * * *", true}, {"five fields", "*/5 * * * *", true},
              {"four fields", "* * * *", false},   {"blank", " \t", false}};
  for (const auto& c : cron) {
    form.setPattern(c.pattern);
    EXPECT_EQ(form.isValid(), c.valid) << c.name;
  }
  form.setPattern("  0 * * * *  ");
  EXPECT_FALSE(form.canSave());  // no script chosen
  form.setScriptName("../../etc/passwd");
  EXPECT_FALSE(form.canSave());  // not a library file
  form.setRequiresBody(true);
  form.setScriptName("a.js");
  ASSERT_TRUE(form.save());
  EXPECT_EQ(filters.value[0].pattern, "0 * * * *");
  EXPECT_FALSE(filters.value[0].requiresBody);
  EXPECT_EQ(filters.value[0].scriptPath, "a.js");
  EXPECT_EQ(filters.value[0].name, "a.js");
  EXPECT_EQ(filters.value[0].engine, "jsc");

  FilterFormModel response(filters.get(), [&] { return library; });
  response.loadScripts();
  response.setType("http-response");
  response.setScriptName("b.js");
  ASSERT_TRUE(response.save());
  EXPECT_TRUE(filters.value[1].requiresBody);  // always, whatever the switch shows
  library.removeAll("b.js");
  response.loadScripts();
  EXPECT_TRUE(response.scriptName().isEmpty());

  setFilterEnabled(filters.get(), 1, false);
  EXPECT_FALSE(filters.value[1].enabled);
  EXPECT_EQ(FilterFormModel::typeTitle("http-response"), "Response");
  EXPECT_EQ(FilterFormModel::typeTitle("cron"), "Cron");
}

TEST(ActiveEntry, StoresAtEveryWriteAndIsInvalidWithoutAnActiveEntry) {
  testing::FakeConfigEntries store;
  store.stored["e1"] = EditedEntry{"e1", "a.conf", {}};
  ActiveEntrySections none(store, std::nullopt);
  EXPECT_FALSE(none.isValid());
  ActiveEntrySections active(store, QString("e1"));
  ASSERT_TRUE(active.isValid());
  HeaderRewriteFormModel form(active.binding(&AppConfiguration::headerRewrites));
  form.setURLPattern("^https://a");
  form.setHeaderName("X-A");
  ASSERT_TRUE(form.save());
  ASSERT_EQ(store.saves.size(), 1u);
  EXPECT_EQ(store.stored["e1"].configuration.headerRewrites.size(), 1u);
}

// The three files in the list's order, each a ".conf" file at its
// maintainer's own https address on a public code-hosting service, with the
// maintainer named.
TEST(CuratedRules, ThreeMaintainedFilesInOrder) {
  const auto& rules = curatedRules();
  const struct {
    const char* name;
    const char* author;
    const char* url;
  } expected[] = {
      {"Ad Block + Top 500 Sites", "ag-jin", "https://ag-jin.github.io/AD/sr_top500_whitelist_ad.conf"},
      {"General Proxy & Ad Block", "h2yy", "https://raw.githubusercontent.com/h2yy/s/gh-pages/sr_proxy_banad.conf"},
      {"Mainland China Essentials", "0xHO", "https://raw.githubusercontent.com/0xHO/WhiteList/assets/ss.conf"},
  };
  ASSERT_EQ(rules.size(), std::size(expected));
  for (size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rules[i].name, QString::fromUtf8(expected[i].name));
    EXPECT_FALSE(rules[i].description.isEmpty());
    EXPECT_EQ(rules[i].author, QString::fromUtf8(expected[i].author));
    EXPECT_EQ(rules[i].url, QString::fromUtf8(expected[i].url));
    const QUrl url(rules[i].url);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(url.query().isEmpty() && url.userInfo().isEmpty() && url.fragment().isEmpty());
    EXPECT_TRUE(url.path().endsWith(QStringLiteral(".conf")));
  }
}

}  // namespace
}  // namespace vindle::app
