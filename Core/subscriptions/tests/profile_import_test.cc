// The import and refresh of profiles over scripted downloads and real
// repositories in a private shared directory.

#include <gtest/gtest.h>

#include <tuple>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <map>
#include <thread>

#include "../../profiles/tests/profile_store_fixture.h"
#include "links/uri_parser_error.h"
#include "subscriptions/profile_import.h"
#include "subscriptions/tests/scripted_session.h"

namespace vindle::subscriptions {
namespace {

using testing::answer;
using testing::ScriptedSession;
using Kind = ImportStage::Kind;

constexpr std::string_view kProvided = R"(proxies:
  - {name: own, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}
  - {name: odd, type: foo, server: 127.0.0.1, port: 2}
proxy-providers:
  b: {type: http, url: "https://sub.example/b.txt", path: ./b.txt}
  a: {type: http, url: "https://sub.example/a.txt", path: ./a.txt}
rule-providers:
  ads: {type: http, behavior: domain, url: "https://sub.example/ads.txt", path: ./ads.txt}
proxy-groups:
  - {name: Proxy, type: select, proxies: [own], use: [a, b]}
dns: {enable: true, enhanced-mode: fake-ip, nameserver: [1.1.1.1, 8.8.8.8], fallback: [9.9.9.9]}
rules:
  - RULE-SET,ads,REJECT
  - MATCH,Proxy
)";

constexpr std::string_view kLinksA = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#HK-01\n";
constexpr std::string_view kLinksB = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.2:8388#JP-01\n";

class ProfileImportTest : public profiles::testing::ProfileStoreFixture {
 protected:
  void SetUp() override {
    ProfileStoreFixture::SetUp();
    ProviderEnvironment env;
    env.session = &session;
    env.cache = ProviderCache(shared());
    env.storeDirectory = shared();
    env.clock = &clock;
    importer = std::make_unique<ProfileImporter>(*profileStore, *profiles, session, env, "https://geo.example");
    session.answers["https://sub.example/a.txt"] = answer(200, std::string(kLinksA));
    session.answers["https://sub.example/b.txt"] = answer(200, std::string(kLinksB));
    session.answers["https://sub.example/ads.txt"] = answer(200, "ads.example\ntrack.example\n");
  }
  void TearDown() override {
    importer.reset();
    ProfileStoreFixture::TearDown();
  }
  ScriptedSession session;
  std::unique_ptr<ProfileImporter> importer;
};

TEST_F(ProfileImportTest, ProvidersLoadInNameOrderWithTheirProgress) {
  session.answers["https://sub.example/p.yaml"] = answer(200, std::string(kProvided));
  std::vector<ImportStage> stages;
  auto outcome = importer->importURL("https://sub.example/p.yaml", "p", "agent/1",
                                     [&](const ImportStage& s) { stages.push_back(s); });
  ASSERT_TRUE(outcome.imported) << outcome.error;
  // Each stage's kind with the providers' count (the command line words them).
  std::vector<std::tuple<Kind, int, int>> seen;
  for (const auto& s : stages) seen.emplace_back(s.kind, s.completed, s.total);
  EXPECT_EQ(seen, (std::vector<std::tuple<Kind, int, int>>{
                      {Kind::downloading, 0, 0}, {Kind::detecting, 0, 0}, {Kind::parsing, 0, 0},
                      {Kind::parsing, 0, 0}, {Kind::detecting, 0, 0}, {Kind::parsing, 0, 0},
                      {Kind::resolvingProviders, 0, 3}, {Kind::resolvingProviders, 1, 3},
                      {Kind::resolvingProviders, 2, 3}, {Kind::converting, 0, 0}, {Kind::done, 0, 0}}));
  // a before b, then the rule provider.
  std::vector<std::string> fetched;
  for (const auto& r : session.requests) fetched.push_back(r.url);
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://sub.example/p.yaml", "https://sub.example/a.txt",
                                               "https://sub.example/b.txt", "https://sub.example/ads.txt"}));
  EXPECT_EQ(outcome.preview, std::string(kProvided.substr(0, 400)));  // of the document as it came
  const auto& doc = outcome.imported->document;
  EXPECT_EQ(doc.proxyProviderCount, 2u);
  EXPECT_EQ(doc.resolved.providers.size(), 3u);
  EXPECT_EQ(doc.unsupportedProxies, std::vector<std::string>{"odd (foo)"});
  EXPECT_EQ(doc.dnsSummary, "fake-ip \u00B7 2 nameservers \u00B7 1 fallback");
  EXPECT_EQ(outcome.imported->record.proxyCount, 3);
  EXPECT_EQ(outcome.imported->record.ruleCount, 3);  // two domains of the rule set, then MATCH
  EXPECT_TRUE(outcome.imported->activated);
}

TEST_F(ProfileImportTest, AFailedRefreshStoresOnlyItsErrorAndTheNextSuccessClearsIt) {
  const std::string url = "https://sub.example/p.yaml";
  session.answers[url] = answer(200, std::string(kProvided));
  auto first = importer->importURL(url, "p", "agent/1");
  ASSERT_TRUE(first.imported);
  const Uuid id = first.imported->record.id;
  auto before = *profiles->profile(id);
  auto document = profileStore->document(id);

  session.answers[url] = answer(500, "oops");
  auto failed = importer->update(id);
  EXPECT_FALSE(failed.imported);
  EXPECT_EQ(failed.error, (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}}));
  auto after = *profiles->profile(id);
  // Stored as its kind, read back as the same record.
  EXPECT_EQ(after.lastError, "error-kind:invalidResponse");
  EXPECT_EQ(profiles::ImportError::fromStored(*after.lastError), (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}}));
  after.lastError.reset();
  EXPECT_EQ(after, before);  // counts, format and time as they were
  EXPECT_EQ(profileStore->document(id), document);

  session.answers[url] = answer(200, std::string(kProvided));
  auto again = importer->update(id);
  ASSERT_TRUE(again.imported) << again.error;
  EXPECT_FALSE(profiles->profile(id)->lastError);
  EXPECT_EQ(session.requests.back().headers[0], (std::pair<std::string, std::string>{"User-Agent", "agent/1"}));
}

TEST_F(ProfileImportTest, RefreshAppliesToThatProfileEvenWhenACopySharesItsURL) {
  const std::string url = "https://sub.example/p.yaml";
  session.answers[url] = answer(200, std::string(kLinksA));
  auto first = importer->importURL(url, "p", "agent/1");
  ASSERT_TRUE(first.imported);
  auto copy = profileStore->duplicate(first.imported->record.id);
  ASSERT_TRUE(copy);
  session.answers[url] = answer(200, std::string(kLinksA) + std::string(kLinksB));
  auto refreshed = importer->update(copy->id);
  ASSERT_TRUE(refreshed.imported) << refreshed.error;
  EXPECT_EQ(refreshed.imported->record.id, copy->id);
  EXPECT_EQ(profiles->profile(copy->id)->proxyCount, 2);
  EXPECT_EQ(profiles->profile(first.imported->record.id)->proxyCount, 1);
}

TEST_F(ProfileImportTest, AnEditedDocumentReplacesTheProfileButNotItsQuota) {
  const std::string url = "https://sub.example/p.yaml";
  session.answers[url] = answer(200, std::string(kLinksA), {{"subscription-userinfo", "upload=1; download=2; total=3"}});
  auto first = importer->importURL(url, "p", "");
  ASSERT_TRUE(first.imported);
  const Uuid id = first.imported->record.id;
  EXPECT_EQ(session.requests.back().headers.size(), 1u);  // no User-Agent of its own
  EXPECT_EQ(profiles->profile(id)->trafficTotal, 3);
  auto edited = importer->saveEdited(id, std::string(kLinksA) + std::string(kLinksB));
  ASSERT_TRUE(edited.imported) << edited.error;
  EXPECT_EQ(profiles->profile(id)->proxyCount, 2);
  EXPECT_EQ(profiles->profile(id)->trafficTotal, 3);
  auto before = *profiles->profile(id);
  EXPECT_FALSE(importer->saveEdited(id, "proxies: [").imported);
  EXPECT_EQ(*profiles->profile(id), before);
  EXPECT_EQ(importer->saveEdited(Uuid::random(), kLinksA).error, (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}}));
}

TEST_F(ProfileImportTest, ServersKeepTheirIdentityAcrossAnEditWhileTheirNameStays) {
  // A running tunnel names the server it was started with: an edit that
  // keeps that server must not make it a stranger.
  auto first = importer->importDocument(std::string(kLinksA) + std::string(kLinksB), "p");
  ASSERT_TRUE(first.imported) << first.error;
  const Uuid id = first.imported->record.id;
  auto idsByName = [&] {
    std::map<std::string, Uuid> out;
    const auto resolved = profiles::ProfileSecrets::load(*profiles, id);
    for (const auto& server : resolved->servers) out[server.name] = server.id;
    return out;
  };
  const auto before = idsByName();
  ASSERT_EQ(before.size(), 2u);
  constexpr std::string_view kLinksC = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.3:8388#SG-01\n";
  // HK-01 moves to another address; JP-01 goes; SG-01 is new.
  auto edited = importer->saveEdited(
      id, "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.9:8388#HK-01\n" + std::string(kLinksC));
  ASSERT_TRUE(edited.imported) << edited.error;
  const auto after = idsByName();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("HK-01"), before.at("HK-01"));
  EXPECT_NE(after.at("SG-01"), before.at("JP-01"));
  EXPECT_NE(after.at("SG-01"), before.at("HK-01"));
}

TEST_F(ProfileImportTest, ALinkListKeepsEveryLineAsAServerOfItsOwnWithItsSecret) {
  // Repeated links stay, each under a name of its own; the passwords go to
  // the credential file, never into the resolved form or the list's record.
  const std::string hk = "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@127.0.0.1:8388#HK\n";
  auto imported = importer->importDocument(hk + hk + "ss://broken\n" + hk, "p");
  ASSERT_TRUE(imported.imported) << imported.error;
  const Uuid id = imported.imported->record.id;
  EXPECT_EQ(imported.imported->record.proxyCount, 3);
  EXPECT_EQ(imported.imported->document.diagnostics.size(), 1u);  // the broken line
  auto document = profileStore->document(id);
  ASSERT_TRUE(document);
  EXPECT_NE(document->find("HK (3)"), std::string::npos);
  std::ifstream file(shared() / ("clash_resolved_" + id.string() + ".json"));
  std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("HK (2)"), std::string::npos);
  EXPECT_EQ(stored.find("secret-pw"), std::string::npos);
  auto resolved = profiles::ProfileSecrets::load(*profiles, id);
  ASSERT_TRUE(resolved);
  ASSERT_EQ(resolved->servers.size(), 3u);
  std::set<Uuid> ids;
  std::vector<std::string> names;
  for (const auto& server : resolved->servers) {
    EXPECT_EQ(server.password, std::optional<std::string>("secret-pw")) << server.name;
    ids.insert(server.id);
    names.push_back(server.name);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(names, (std::vector<std::string>{"HK", "HK (2)", "HK (3)"}));
}

TEST_F(ProfileImportTest, RefreshRefusals) {
  EXPECT_EQ(importer->update(Uuid::random()).error, (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}}));
  auto pasted = importer->importDocument(kLinksA, "Pasted Config");
  ASSERT_TRUE(pasted.imported);
  auto before = *profiles->profile(pasted.imported->record.id);
  EXPECT_EQ(importer->update(before.id).error,
            (profiles::ImportError{profiles::ImportError::Kind::unrecognizedFormat, {}}));
  EXPECT_EQ(*profiles->profile(before.id), before);
  // Not a Clash document and no server in it.
  auto empty = importer->importDocument("vmess://###\nss://@@@\n", "x");
  EXPECT_FALSE(empty.imported);
  EXPECT_EQ(empty.error, (profiles::ImportError{profiles::ImportError::Kind::noServersFound,
                                             URIParserError::invalidHost().finding({}).stored()}));
}

TEST_F(ProfileImportTest, OnlyDueProfilesAreRefreshed) {
  session.answers["https://sub.example/due.yaml"] = answer(200, std::string(kLinksA));
  session.answers["https://sub.example/fresh.yaml"] = answer(200, std::string(kLinksB));
  auto due = importer->importURL("https://sub.example/due.yaml", "due", "agent/1");
  auto fresh = importer->importURL("https://sub.example/fresh.yaml", "fresh", "agent/1");
  ASSERT_TRUE(due.imported && fresh.imported);
  for (auto [id, interval] : {std::pair{due.imported->record.id, 3600.0}, {fresh.imported->record.id, 0.0}}) {
    auto r = *profiles->profile(id);
    r.autoUpdateInterval = interval;
    r.updatedAt = Date::now(clock).addingSeconds(-7200);
    profiles->saveProfile(r);
  }
  session.requests.clear();
  auto results = importer->refreshDueProfiles(clock);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, due.imported->record.id);
  ASSERT_EQ(session.requests.size(), 1u);
  EXPECT_EQ(session.requests[0].url, "https://sub.example/due.yaml");
}

TEST_F(ProfileImportTest, AnImportEndingLeavesTheOtherImportingAndRefreshesAreTracked) {
  ProfileActivity activity;
  importer->setActivity(&activity);
  session.answers["https://sub.example/p.yaml"] = answer(200, std::string(kLinksA));
  bool nested = false, importingAfterInner = false;
  std::optional<ImportStage> outerStage;
  auto outer = importer->importURL("https://sub.example/p.yaml", "p", "agent/1", [&](const ImportStage& s) {
    if (s.kind == Kind::parsing && !nested) {
      nested = true;  // a second import starts and ends while the first runs
      EXPECT_TRUE(importer->importDocument(kLinksB, "second").imported);
      importingAfterInner = activity.isImporting();
    }
    if (nested) outerStage = activity.importStage();
  });
  ASSERT_TRUE(outer.imported);
  EXPECT_TRUE(importingAfterInner);
  ASSERT_TRUE(outerStage);
  EXPECT_EQ(outerStage->kind, Kind::done);
  EXPECT_FALSE(activity.isImporting());
  EXPECT_FALSE(activity.importStage());

  const Uuid id = outer.imported->record.id;
  std::set<Uuid> seen;
  activity.setObserver([&] {
    for (const auto& u : activity.updating()) seen.insert(u);
  });
  ASSERT_TRUE(importer->update(id).imported);
  EXPECT_EQ(seen, std::set<Uuid>{id});
  EXPECT_TRUE(activity.updating().empty());
  seen.clear();
  importer->importURL("https://sub.example/p.yaml", "p", "agent/1");  // a known URL: a refresh too
  EXPECT_EQ(seen, std::set<Uuid>{id});
}

// Answers after a pause, counting the downloads that run at the same time.
class OverlapSession final : public net::SubscriptionNetworking {
 public:
  net::FetchResult data(const net::FetchRequest& request) override {
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --running;
    net::FetchResult result = inner.data(request);
    return result;
  }
  ScriptedSession inner;
  std::atomic<int> running{0}, most{0};
};

TEST_F(ProfileImportTest, TwoRefreshesOfOneProfileNeverOverlap) {
  session.answers["https://sub.example/p.yaml"] = answer(200, std::string(kLinksA));
  auto first = importer->importURL("https://sub.example/p.yaml", "p", "agent/1");
  ASSERT_TRUE(first.imported);
  OverlapSession overlap;
  overlap.inner.answers["https://sub.example/p.yaml"] = answer(200, std::string(kLinksA) + std::string(kLinksB));
  ProviderEnvironment env;
  env.session = &overlap;
  ProfileImporter second(*profileStore, *profiles, overlap, env);
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] { succeeded += second.update(first.imported->record.id).imported.has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 3);
  EXPECT_EQ(overlap.most.load(), 1);
  EXPECT_EQ(profiles->profile(first.imported->record.id)->proxyCount, 2);
}

}  // namespace
}  // namespace vindle::subscriptions
