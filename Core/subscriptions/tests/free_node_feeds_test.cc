#include "storage/free_node_feeds.h"
#include "subscriptions/free_node_feeds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../../storage/tests/storage_fixture.h"
#include "subscriptions/tests/scripted_session.h"
#include "support/base64.h"

namespace vindle::subscriptions {
namespace {

using Status = FreeNodeProgress::Status;
using testing::answer;
using testing::ScriptedSession;

std::string ss(int host, const std::string& name) {
  return "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0." + std::to_string(host) + ":8388#" + name;
}

class FreeNodesTest : public storage::testing::ServerStoreTest {
 protected:
  void enable() {
    ASSERT_TRUE(store->setFreeNodesEnabled(true));
    ASSERT_TRUE(store->setFreeNodesAcknowledged(true));
  }
  FreeNodeFeedManager manager() {
    // Hosts 127.0.0.1 to .3 answer (host n in n*1000+999 µs); others do not.
    return FreeNodeFeedManager(session, *store, [this](const ProxyServer& s) -> std::optional<std::int64_t> {
      probed.fetch_add(1);
      int last = std::stoi(s.host.substr(s.host.rfind('.') + 1));
      if (last > 3) return std::nullopt;
      return last * 1000 + 999;
    });
  }
  std::vector<FreeNodeProgress> run(std::optional<std::vector<ProxyServer>>* result = nullptr) {
    std::vector<FreeNodeProgress> reports;
    auto kept = manager().importNodes([&](const FreeNodeProgress& p) { reports.push_back(p); });
    if (result) *result = std::move(kept);
    return reports;
  }
  ScriptedSession session;
  std::atomic<int> probed{0};
};

TEST_F(FreeNodesTest, NothingHappensUntilEnabledAndAcknowledged) {
  ASSERT_TRUE(store->setFreeNodesFeeds({"http://f/a"}));
  for (bool ack : {false, true}) {
    ASSERT_TRUE(store->setFreeNodesEnabled(!ack));
    ASSERT_TRUE(store->setFreeNodesAcknowledged(ack));
    std::optional<std::vector<ProxyServer>> kept;
    EXPECT_TRUE(run(&kept).empty());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->empty());
  }
  EXPECT_TRUE(session.requests.empty());
  EXPECT_EQ(probed.load(), 0);
}

TEST_F(FreeNodesTest, FetchesDeduplicatesMarksProbesAndStores) {
  enable();
  std::string encoded = base64Encode(ss(2, "Tokyo") + "\r\n" + ss(4, "dead") + "\r\n");
  for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (encoded.back() == '=') encoded.pop_back();
  session.answers["http://f/a"] = answer(200, ss(1, "") + "\r\n" + ss(3, "x") + "\nbroken line\n");
  session.answers["http://f/b"] = answer(200, encoded);
  session.answers["http://f/c"] = answer(404, "");
  session.answers["http://f/d"] = answer(200, ss(1, "again") + "\n");
  const std::string builtIn = storage::builtInFreeNodeFeeds().at(1).url;
  ASSERT_TRUE(store->setFreeNodesFeeds({"http://f/a", "http://f/b", "http://f/c", "http://f/d", builtIn}));
  std::optional<std::vector<ProxyServer>> kept;
  auto reports = run(&kept);
  ASSERT_TRUE(kept);
  std::vector<std::pair<Status, std::string>> shape;
  for (const auto& r : reports) shape.emplace_back(r.status, r.feedName);
  const std::string builtInName = storage::builtInFreeNodeFeeds().at(1).name;
  EXPECT_EQ(shape, (std::vector<std::pair<Status, std::string>>{
                       {Status::fetching, "f"}, {Status::fetched, "f"}, {Status::fetching, "f"},
                       {Status::fetched, "f"}, {Status::fetching, "f"}, {Status::failed, "f"},
                       {Status::fetching, "f"}, {Status::fetched, "f"}, {Status::fetching, builtInName},
                       {Status::failed, builtInName}, {Status::deduplicating, ""}, {Status::testing, ""},
                       {Status::done, ""}}));
  EXPECT_EQ(reports[5].error, "Failed to fetch free node feed.");
  EXPECT_EQ(reports.back().count, 3);
  EXPECT_EQ(reports.back().feedIndex, 4);
  EXPECT_EQ(probed.load(), 4) << "the duplicate of 127.0.0.1 is probed once";
  ASSERT_EQ(kept->size(), 3u);
  std::map<std::string, ProxyServer> byHost;
  for (const auto& s : *kept) byHost[s.host] = s;
  EXPECT_EQ(byHost["127.0.0.1"].latency, 1);
  EXPECT_EQ(byHost["127.0.0.2"].latency, 2);
  EXPECT_EQ(byHost["127.0.0.2"].remark, "\U0001F310 Tokyo");
  for (const auto& s : *kept) EXPECT_TRUE(FreeNodeFeedManager::isFreeNode(s));
  EXPECT_EQ(store->freeNodesCount(), 3);
  EXPECT_TRUE(store->freeNodesLastUpdated());
  auto cached = manager().cachedNodes();
  EXPECT_EQ(cached.size(), 3u);
  for (const auto& s : cached) EXPECT_FALSE(s.password) << "no secret is stored with the list";
  for (const auto& r : session.requests) EXPECT_EQ(r.headers.at(0).second, "VindleProxy/1.0");

  // Every feed failing keeps what the last run stored.
  auto before = store->freeNodesLastUpdated();
  session.answers.clear();
  std::optional<std::vector<ProxyServer>> none;
  auto failed = run(&none);
  EXPECT_FALSE(none);
  EXPECT_EQ(store->freeNodesCount(), 3);
  EXPECT_EQ(store->freeNodesLastUpdated(), before);
  EXPECT_EQ(manager().cachedNodes().size(), 3u);
  EXPECT_EQ(failed.back().status, Status::done);
}

TEST_F(FreeNodesTest, AnEmptyFeedListStoresAnEmptyList) {
  enable();
  ASSERT_TRUE(store->setFreeNodesFeeds({}));
  std::optional<std::vector<ProxyServer>> kept;
  auto reports = run(&kept);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) {
    EXPECT_EQ(r.feedIndex, -1);
    EXPECT_EQ(r.feedCount, 0);
  }
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->empty());
  EXPECT_EQ(store->freeNodesCount(), 0);
  EXPECT_TRUE(store->freeNodesLastUpdated());
}

// A run whose kept servers cannot be stored in the cache leaves the count
// and the time of the last good run: they describe what the cache holds.
TEST_F(FreeNodesTest, ACacheNotStoredKeepsTheLastRunsCountAndTime) {
  enable();
  session.answers["http://f/a"] = answer(200, ss(1, "one") + "\n");
  ASSERT_TRUE(store->setFreeNodesFeeds({"http://f/a"}));
  ASSERT_TRUE(manager().importNodes());
  ASSERT_EQ(store->freeNodesCount(), 1);
  const auto before = store->freeNodesLastUpdated();
  ASSERT_TRUE(before);

  // A folder where the cache file goes: every write of it fails, also for root.
  const auto cacheFile = store->fileURL(kFreeNodesCacheKey);
  ASSERT_TRUE(cacheFile);
  std::filesystem::remove(*cacheFile);
  std::filesystem::create_directories(*cacheFile / "in-the-way");
  session.answers["http://f/a"] = answer(200, ss(1, "one") + "\n" + ss(2, "two") + "\n" + ss(3, "three") + "\n");
  auto kept = manager().importNodes();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u) << "the caller still gets what answered";
  EXPECT_EQ(store->freeNodesCount(), 1);
  EXPECT_EQ(store->freeNodesLastUpdated(), before);
  std::filesystem::remove_all(*cacheFile);
}

// The add-feed sheet's offers: four raw text files on a public code host,
// none of them already built in, each shown by the name the manager gives a
// URL it does not know.
TEST(FreeNodeFeeds, CuratedFeedsAreFourPublicFilesOutsideTheBuiltInList) {
  const auto& curated = storage::curatedFreeNodeFeeds();
  ASSERT_EQ(curated.size(), 4u);
  std::set<std::string> ids;
  for (const auto& feed : curated) {
    EXPECT_TRUE(feed.url.rfind("https://raw.githubusercontent.com/", 0) == 0) << feed.url;
    EXPECT_FALSE(feed.name.empty()) << feed.id;
    ids.insert(feed.id);
    for (const auto& built : storage::builtInFreeNodeFeeds()) {
      EXPECT_NE(feed.url, built.url) << feed.id;
      EXPECT_NE(feed.id, built.id) << feed.id;
    }
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST(FreeNodeSteps, MarksDeduplicatesAndLabels) {
  struct Case {
    const char* name;
    std::optional<std::string> remark;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{{"absent", std::nullopt, "\U0001F310 VLESS 1.2.3.4"},
                                         {"plain", "Tokyo", "\U0001F310 Tokyo"},
                                         {"already marked", "\U0001F310 Osaka", "\U0001F310 Osaka"},
                                         {"empty", "", "\U0001F310 "}}) {
    ProxyServer s;
    s.type = ProxyProtocol::vless;
    s.host = "1.2.3.4";
    s.remark = c.remark;
    EXPECT_EQ(FreeNodeFeedManager::markAsFreeNode(s).remark, c.expected) << c.name;
  }
  ProxyServer a;
  a.host = "h";
  a.port = 1;
  ProxyServer tcp = a;
  tcp.transport = "tcp";
  ProxyServer ws = a;
  ws.transport = "ws";
  EXPECT_EQ(FreeNodeFeedManager::deduplicate({a, tcp, ws}).size(), 2u);
  EXPECT_EQ(FreeNodeFeedManager::feedLabel("mailto:x", 2), "Feed 3");
  std::string builtIn = storage::builtInFreeNodeFeeds().at(0).url;
  EXPECT_EQ(FreeNodeFeedManager::feedLabel(builtIn + "x", 0), "raw.githubusercontent.com");
}

}  // namespace
}  // namespace vindle::subscriptions
