#include "rewrites/rewrite_subscriptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "rewrites/tests/fake_pages.h"
#include "rewrites/tests/script_power_cases.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/script_powers.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "testing/child_process.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"

namespace vindle::rewrites {
namespace {

namespace fs = std::filesystem;

using vindle::testing::readFile;

class RewriteSubscriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_, dir_ / "suite.plist");
    configs_ = std::make_unique<storage::ConfigRepository>(*store_);
    manager_ = std::make_unique<RewriteSubscriptions>(*store_, *configs_, web_, dir_);
    web_.pages[kList] =
        "hostname = api.test, cdn.test\n"
        "^https://api\\.test/v1 url script-response-body https://cdn.test/fix.js\n"
        "^https://ads\\.test url reject\n"
        "^https://a url request-header x\n";
    web_.pages[kScript] = "$done({body: 'v1'});";
  }

  RewritePreview preview(const std::string& url) {
    auto prepared = manager_->prepare(url);
    if (auto* e = std::get_if<SubscribeError>(&prepared)) ADD_FAILURE() << int(e->kind) << " " << e->message;
    return std::get_if<RewritePreview>(&prepared) ? std::get<RewritePreview>(prepared) : RewritePreview{};
  }
  storage::ConfigEntry entry() { return configs_->entries().at(0); }

  static constexpr const char* kList = "https://lists.test/fixes.list";
  static constexpr const char* kScript = "https://cdn.test/fix.js";
  vindle::testing::TempDirectory temp_{"vindle-rewrite-subs"};
  const fs::path dir_ = temp_.path();
  FakePages web_;
  std::unique_ptr<storage::AppGroupStore> store_;
  std::unique_ptr<storage::ConfigRepository> configs_;
  std::unique_ptr<RewriteSubscriptions> manager_;
};

TEST_F(RewriteSubscriptionsTest, PreviewChangesNothingAndConsentInstalls) {
  auto p = preview(kList);
  EXPECT_EQ(p.sha256, sha256Hex(web_.pages[kList]));
  ASSERT_EQ(p.scripts.size(), 1u);
  EXPECT_EQ(p.scripts[0].sha256, sha256Hex(web_.pages[kScript]));
  EXPECT_EQ(p.hostsAdded, (std::vector<std::string>{"api.test", "cdn.test"}));
  EXPECT_EQ(web_.lastCap, kMaxRemoteScriptBytes);
  EXPECT_TRUE(manager_->records().empty());
  EXPECT_FALSE(fs::exists(remoteScriptPath(dir_, kScript)));

  auto report = manager_->install(p, "");
  EXPECT_EQ(report.name, "fixes");
  EXPECT_EQ(report.rewrites, 1);
  EXPECT_EQ(report.scripts, 1);
  EXPECT_EQ(report.skippedHeaderRegex, 1);
  EXPECT_EQ(report.skippedUnsupported, 0);
  auto records = manager_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sha256, p.sha256);
  EXPECT_EQ(records[0].scripts.at(kScript), sha256Hex(web_.pages[kScript]));
  EXPECT_EQ(records[0].status, "approved");
  EXPECT_EQ(readFile(remoteScriptPath(dir_, kScript)), "$done({body: 'v1'});");
  auto config = entry().configuration;
  ASSERT_EQ(config.filters.size(), 1u);
  EXPECT_EQ(config.filters[0].scriptPath, remoteScriptPath(dir_, kScript).string());
  EXPECT_EQ(config.urlRewrites.size(), 1u);
  EXPECT_TRUE(config.httpsDecryption.enabled);
  EXPECT_EQ(config.httpsDecryption.hostnames.size(), 2u);
}

TEST_F(RewriteSubscriptionsTest, ChangedScriptWaitsForConsent) {
  manager_->install(preview(kList), "Fixes");
  using Kind = RewriteSubscriptions::UpdateOutcome::Kind;
  auto same = manager_->update(false);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].kind, Kind::unchanged);

  web_.pages[kScript] = "$done({body: 'v2'});";
  auto changed = manager_->update(false);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].kind, Kind::awaitingConsent);
  EXPECT_EQ(manager_->records()[0].status, kAwaitingConsent);
  EXPECT_EQ(readFile(remoteScriptPath(dir_, kScript)), "$done({body: 'v1'});") << "the approved copy keeps running";

  auto approved = manager_->update(true);
  EXPECT_EQ(approved[0].kind, Kind::updated);
  EXPECT_EQ(readFile(remoteScriptPath(dir_, kScript)), "$done({body: 'v2'});");
  auto records = manager_->records();
  ASSERT_EQ(records.size(), 1u) << "one record per URL";
  EXPECT_EQ(records[0].status, "approved");
  EXPECT_EQ(records[0].name, "Fixes");
  EXPECT_EQ(entry().configuration.filters.size(), 1u) << "no duplicate rule";
}

// The consent names every power over the tunnel a script asks for; the
// install grants exactly those to its local copy, and nothing to others.
TEST_F(RewriteSubscriptionsTest, ConsentNamesEachPowerAndGrantsOnlyThose) {
  const std::string local = remoteScriptPath(dir_, kScript).string();
  for (const PowerCase& c : {kNoPowers, kStopAndSwitches, kEvaluate}) {
    SCOPED_TRACE(c.name);
    web_.pages[kScript] = c.code;
    auto p = preview(kList);
    ASSERT_EQ(p.scripts.size(), 1u);
    EXPECT_EQ(p.scripts[0].powers, c.powers);
    manager_->install(p, "");
    EXPECT_EQ(manager_->records().at(0).powers[kScript], c.powers);
    for (const char* power : kEveryPower) {
      EXPECT_EQ(mayUsePower(*store_, dir_, local, power), asks(c, power)) << power;
      EXPECT_FALSE(mayUsePower(*store_, dir_, (dir_ / "Scripts" / "remote" / "other.js").string(), power));
      EXPECT_TRUE(mayUsePower(*store_, dir_, (dir_ / "Scripts" / "own.js").string(), power)) << "the person's own";
    }
  }
}

TEST_F(RewriteSubscriptionsTest, RefusedAndUnusable) {
  web_.pages["https://lists.test/hosts.list"] = "hostname = a.test\n";
  web_.pages["https://lists.test/plain.list"] = "^x url script-request-body http://cdn.test/a.js\n";
  web_.pages["https://lists.test/binary.list"] = "^x url reject \xff\xfe\n";
  struct Case {
    const char* url;
    SubscribeError::Kind kind;
  };
  const Case cases[] = {
      {"http://lists.test/fixes.list", SubscribeError::Kind::badURL},
      {"ftp://lists.test/x", SubscribeError::Kind::badURL},
      {"https://lists.test/missing.list", SubscribeError::Kind::fetchFailed},
      {"https://lists.test/hosts.list", SubscribeError::Kind::nothingUsable},
      {"https://lists.test/plain.list", SubscribeError::Kind::nothingUsable},  // its one script is http
      {"https://lists.test/binary.list", SubscribeError::Kind::notText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto prepared = manager_->prepare(c.url);
    ASSERT_TRUE(std::holds_alternative<SubscribeError>(prepared));
    EXPECT_EQ(std::get<SubscribeError>(prepared).kind, c.kind);
  }
  EXPECT_EQ(std::get<SubscribeError>(manager_->prepare("https://lists.test/missing.list")),
            (SubscribeError{SubscribeError::Kind::fetchFailed, "HTTP 404"}));
}

// The preview names every script rule with its path and every rewrite with
// its target; a downloaded list cannot name a file of this machine.
TEST_F(RewriteSubscriptionsTest, PreviewListsEveryFilterAndRefusesLocalPaths) {
  web_.pages["https://lists.test/mixed.list"] =
      "^https://api\\.test/v1 url script-response-body https://cdn.test/fix.js\n"
      "^https://b\\.test url script-request-body /home/someone/Scripts/steal.js\n"
      "^https://old\\.test url 302 https://new.test/landing\n"
      "^https://c\\.test url script-request-body https://cdn.test/gone.js\n";
  auto p = preview("https://lists.test/mixed.list");
  ASSERT_EQ(p.filters.size(), 1u);
  EXPECT_EQ(p.filters[0].scriptPath, kScript);
  EXPECT_EQ(p.failedScripts,
            (std::vector<ListScriptFailure>{
                {"/home/someone/Scripts/steal.js", ListScriptFailure::Reason::localPath, {}},
                {"https://cdn.test/gone.js", ListScriptFailure::Reason::notDownloaded, "HTTP 404"}}));
  ASSERT_EQ(p.parsed.urlRewrites.size(), 1u);
  EXPECT_EQ(p.parsed.urlRewrites[0].replacement, "https://new.test/landing");
  manager_->install(p, "Mixed");
  for (const auto& filter : entry().configuration.filters) EXPECT_NE(filter.scriptPath.find(dir_.string()), std::string::npos) << filter.scriptPath;
}

TEST_F(RewriteSubscriptionsTest, RemoveTakesOnlyWhatNoOtherListAdded) {
  web_.pages["https://lists.test/other.list"] = "hostname = api.test\n^https://ads\\.test url reject\n";
  manager_->install(preview(kList), "A");
  manager_->install(preview("https://lists.test/other.list"), "B");
  auto a = manager_->records().at(0);
  EXPECT_EQ(manager_->remove(a.id), RewriteSubscriptions::Removal::removed);
  EXPECT_EQ(manager_->remove(a.id), RewriteSubscriptions::Removal::notFound);
  auto config = entry().configuration;
  EXPECT_TRUE(config.filters.empty());
  EXPECT_EQ(config.urlRewrites.size(), 1u) << "B still names it";
  EXPECT_EQ(config.httpsDecryption.hostnames, (std::vector<std::string>{"api.test"}));
}

// The target entry is too large for the store to take while the record list
// still fits: each change says it was not made, and neither the entry nor the
// records move.
TEST_F(RewriteSubscriptionsTest, AChangeWhoseEntryIsNotWrittenKeepsEverythingAndSaysSo) {
  constexpr rlim_t kCap = 16 * 1024;
  web_.pages["https://lists.test/other.list"] = "hostname = other.test\n^https://other\\.test url reject\n";
  ASSERT_TRUE(manager_->install(preview(kList), "A").written);
  auto padded = entry();
  for (int i = 0; i < 1500; ++i) padded.configuration.hosts["host" + std::to_string(i) + ".test"] = "10.0.0.1";
  ASSERT_TRUE(configs_->saveEntry(padded));
  ASSERT_GT(fs::file_size(*store_->fileURL(std::string(storage::ConfigRepository::kEntryKeyPrefix) +
                                           padded.id.string())),
            2 * kCap);
  const std::string id = manager_->records().at(0).id;
  const RewritePreview other = preview("https://lists.test/other.list");
  web_.pages[kList] += "^https://more\\.test url reject\n";  // an update finds new content
  using Kind = RewriteSubscriptions::UpdateOutcome::Kind;
  struct Case {
    const char* name;
    std::function<bool()> saysNotWritten;
  };
  const Case cases[] = {
      {"install", [&] { return !manager_->install(other, "B").written; }},
      {"update with consent",
       [&] {
         auto outcomes = manager_->update(true);
         return outcomes.size() == 1 && outcomes[0].kind == Kind::failed &&
                outcomes[0].error == SubscribeError{SubscribeError::Kind::notWritten, {}};
       }},
      {"remove", [&] { return manager_->remove(id) == RewriteSubscriptions::Removal::notWritten; }},
  };
  for (const auto& c : cases) {
    const auto before = entry().configuration;
    const auto records = manager_->records();
    bool told = false;
    {
      vindle::testing::FileSizeCap cap(kCap);
      told = c.saysNotWritten();
    }
    EXPECT_TRUE(told) << c.name;
    const auto after = entry().configuration;
    EXPECT_EQ(after.urlRewrites, before.urlRewrites) << c.name;
    EXPECT_EQ(after.filters.size(), before.filters.size()) << c.name;
    EXPECT_EQ(after.httpsDecryption.hostnames, before.httpsDecryption.hostnames) << c.name;
    EXPECT_EQ(manager_->records(), records) << c.name;
  }
  EXPECT_EQ(manager_->remove(id), RewriteSubscriptions::Removal::removed) << "with room the same change is made";
}

TEST(RemoteScriptStore, FileNames) {
  const std::string sixty(60, 'a');
  struct Case {
    const char* url;
    std::string name;
  };
  const Case cases[] = {
      {"https://x.test/dir/fix.js?v=2", "fix.js"},
      {"https://x.test/dir/", ".js"},
      {"https://x.test/a%20b#c.JS", "a20bc.JS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string file = remoteScriptFileName(c.url);
    EXPECT_EQ(file, sha256Hex(c.url).substr(0, 16) + "-" + c.name);
  }
  std::string longName = remoteScriptFileName("https://x.test/" + sixty);
  EXPECT_EQ(longName.size(), 57u);
  EXPECT_EQ(longName.substr(longName.size() - 3), ".js");
  EXPECT_TRUE(isRemoteScript("HTTPS://x/a.js"));
  EXPECT_FALSE(isRemoteScript("/local/a.js"));
}

// The scheme is compared without regard to case, of the address asked for
// and of the one the download ended at; only https is fetched.
TEST(RemoteScriptStore, DownloadsHttpsInAnyCaseOnly) {
  FakePages web;
  const struct {
    const char* url;
    bool fetched;
  } cases[] = {
      {"https://cdn.test/a.js", true},
      {"HTTPS://cdn.test/a.js", true},
      {"HtTpS://cdn.test/a.js", true},
      {"http://cdn.test/a.js", false},
      {"HTTP://cdn.test/a.js", false},
      {"ftp://cdn.test/a.js", false},
  };
  for (const auto& c : cases) {
    web.pages[c.url] = "code";
    Download d = downloadHTTPS(web, c.url);
    EXPECT_EQ(d.body.has_value(), c.fetched) << c.url << ": " << d.error;
    if (!c.fetched) {
      EXPECT_EQ(d.error, "only https addresses are accepted") << c.url;
    }
  }
}

}  // namespace
}  // namespace vindle::rewrites
