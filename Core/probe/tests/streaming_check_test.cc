#include "probe/streaming_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/local_nginx.h"
#include "testing/test_directory.h"

namespace vindle::probe {
namespace {

namespace fs = std::filesystem;
using S = StreamingCheckStatus;

class StreamingCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    fs::permissions(files_, fs::perms(0755));
    std::ofstream(files_ / "late.html") << std::string(262144, 'a') << "proxy";
    std::ofstream(files_ / "early.html") << std::string(262139, 'a') << "proxy";
    fs::permissions(files_ / "late.html", fs::perms(0644));
    fs::permissions(files_ / "early.html", fs::perms(0644));
    nginx_.serveFiles(files_);
    nginx_.addServerConfig(
        "  location = /title/70143836 { return 200 \"Sorry, you seem to be using an unblocker or PROXY.\"; }\n"
        "  location = /d403 { return 403 \"This title is NOT AVAILABLE IN YOUR region\"; }\n"
        "  location = /plain403 { return 403; }\n"
        "  location = /plain404 { return 404; }\n"
        "  location = /redir { return 302 /gb/home; }\n"
        "  location = /gb/home { return 200 \"welcome\"; }\n"
        "  location = /tv/home { add_header CF-IPCountry de; return 200 \"welcome\"; }\n"
        "  location = /zz/home { add_header X-Country-Code fr; return 200 \"welcome\"; }\n"
        "  location = /headers { add_header X-Country-Code fra; add_header CF-IPCountry de; return 200 \"ok\"; }\n");
    std::string why;
    ASSERT_TRUE(nginx_.start(&why)) << why;
    options_.caFile = nginx_.caFile();
    options_.timeout = std::chrono::milliseconds(5000);
  }
  StreamingCheckService service(const std::string& id, const std::string& url) {
    const auto* disney = StreamingCheckCatalog::serviceWithID("disney");
    StreamingCheckService s = *disney;
    s.id = id;
    s.url = url;
    return s;
  }

  StreamingCheckService markerless(const std::string& id, const std::string& url) {
    auto s = service(id, url);
    s.unavailableMarkers.clear();
    s.blockedMarkers.clear();
    return s;
  }

  vindle::testing::TempDirectory scratch_{"vindle-streaming"};
  const fs::path files_ = scratch_.path();
  testing::LocalNginx nginx_;
  StreamingCheckOptions options_;
};

TEST_F(StreamingCheckTest, VerdictsRegionsAndOrder) {
  struct Case {
    const char* name;
    StreamingCheckService service;
    S status;
    std::optional<std::string> region;
  };
  auto netflix = *StreamingCheckCatalog::serviceWithID("netflix");
  auto netflixLate = netflix;
  netflixLate.url = nginx_.https("/files/late.html");
  auto netflixEarly = netflix;
  netflixEarly.url = nginx_.https("/files/early.html");
  std::vector<Case> cases = {
      {"proxy marker in a 200 page", netflix, S::blocked, std::nullopt},
      {"unavailable marker beats a blocked status", service("d403", nginx_.https("/d403")), S::unavailable,
       std::nullopt},
      {"403 without marker", service("p403", nginx_.https("/plain403")), S::blocked, std::nullopt},
      {"404 without marker", service("p404", nginx_.https("/plain404")), S::unavailable, std::nullopt},
      {"204", service("n204", nginx_.https("/generate_204")), S::available, std::nullopt},
      {"500-class", markerless("busy", nginx_.https("/busy")), S::inconclusive, std::nullopt},
      {"marker past 262144 bytes is not seen", netflixLate, S::available, std::nullopt},
      {"marker ending at byte 262144 is seen", netflixEarly, S::blocked, std::nullopt},
      {"final URL under /gb/", service("gb", nginx_.https("/redir")), S::available, "GB"},
      {"tv is no region: headers decide", service("tv", nginx_.https("/tv/home")), S::available, "DE"},
      {"unknown two letters: headers decide", service("zz", nginx_.https("/zz/home")), S::available, "FR"},
      {"three-letter X-Country-Code skipped", service("cf", nginx_.https("/headers")), S::available, "DE"},
  };
  std::vector<StreamingCheckService> services;
  for (const auto& c : cases) services.push_back(c.service);
  // The catalogue's own host is replaced for the one catalogue entry only.
  auto one = options_;
  one.baseURLOverride = nginx_.https("");
  auto first = StreamingCheck::check(netflix, one);
  EXPECT_EQ(first.status, S::blocked);
  services[0].url = nginx_.https("/title/70143836");
  auto results = StreamingCheck::checkAll(services, options_);
  ASSERT_EQ(results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i].serviceID, services[i].id);
    EXPECT_EQ(results[i].status, cases[i].status);
    EXPECT_EQ(results[i].region, cases[i].region);
    EXPECT_TRUE(results[i].elapsedMs);
  }
}

TEST_F(StreamingCheckTest, AFailedRequestIsInconclusiveWithoutTime) {
  auto options = options_;
  options.timeout = std::chrono::milliseconds(1000);
  auto r = StreamingCheck::check(service("silent", nginx_.silent("/")), options);
  EXPECT_EQ(r, (StreamingCheckResult{"silent", S::inconclusive, std::nullopt, std::nullopt}));
  // The test CA is not trusted without the override.
  auto untrusted = StreamingCheck::check(service("tls", nginx_.https("/generate_204")), {});
  EXPECT_EQ(untrusted.status, S::inconclusive);
  EXPECT_FALSE(untrusted.elapsedMs);
}

TEST(StreamingCatalogTest, LookupByIdOnly) {
  ASSERT_EQ(StreamingCheckCatalog::all().size(), 5u);
  EXPECT_EQ(StreamingCheckCatalog::serviceWithID("Netflix"), nullptr);
  EXPECT_EQ(StreamingCheckCatalog::serviceWithID("netflix"), &StreamingCheckCatalog::all()[0]);
  for (const auto& s : StreamingCheckCatalog::all()) EXPECT_EQ(s.url.rfind("https://", 0), 0u) << s.id;
  EXPECT_EQ(StreamingCheck::evaluate(StreamingCheckCatalog::all()[0], 200, "NOT AVAILABLE"), S::unavailable);
}

}  // namespace
}  // namespace vindle::probe
