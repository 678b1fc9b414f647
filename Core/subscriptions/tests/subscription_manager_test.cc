#include "subscriptions/subscription_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "links/uri_parser_error.h"
#include "subscriptions/tests/scripted_session.h"
#include "support/base64.h"
#include "testing/stored_server.h"
#include "net/subscription_networking.h"

namespace vindle::subscriptions {
namespace {

using Kind = SubscriptionError::Kind;
using profiles::SourceFormat;

constexpr std::string_view kLinkA = "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#A";
constexpr std::string_view kLinkB = "trojan://secret@127.0.0.2:443?sni=b.example#B";

std::string b64(std::string_view text) { return base64Encode(text); }

using testing::answer;
using testing::ScriptedSession;

TEST(SubscriptionParse, ReadsEachFormatAndFallsBack) {
  const std::string links = std::string(kLinkA) + "\r\nnot a link\r\n" + std::string(kLinkB) + "\n";
  struct Case {
    const char* name;
    std::string body;
    std::optional<Kind> error;
    std::vector<std::string> servers;  // names, for server payloads
    bool clash = false;
  };
  for (const auto& c : std::vector<Case>{
           {"link list, CRLF, a bad line skipped", links, std::nullopt, {"A", "B"}},
           {"base64 link list", b64(links), std::nullopt, {"A", "B"}},
           {"URL-safe base64 without padding", [&] {
              std::string t = b64(std::string(kLinkA) + "\n" + std::string(kLinkB) + "\n?");
              for (char& ch : t) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
              while (!t.empty() && t.back() == '=') t.pop_back();
              return t;
            }(), std::nullopt, {"A", "B"}},
           {"empty 200 body", "", Kind::invalidResponse, {}},
           {"spaces and blank lines", "  \n\t\r\n ", Kind::invalidResponse, {}},
           {"not UTF-8", std::string("\xff\xfe\x00", 3), Kind::invalidResponse, {}},
           {"Clash profile with rules only", "rules:\n  - MATCH,DIRECT\n", std::nullopt, {}, true},
           {"Clash profile with nothing in it", "proxies: []\n", Kind::noServersFound, {}},
           {"sing-box without a usable outbound", R"({"outbounds": [{"type": "direct", "tag": "d"}]})",
            Kind::unrecognizedFormat, {}},
           {"link list whose every line fails", "vmess://###\nss://@@@\n", Kind::noServersFound, {}},
           {"unknown text", "hello world", Kind::unrecognizedFormat, {}},
           {"Surge text without a proxy section", "[General]\nloglevel = notify\n", Kind::unrecognizedFormat, {}},
           {"faulty WireGuard file keeps the link error", "[Interface]\nAddress = x\n", Kind::linkError, {}},
       }) {
    auto result = SubscriptionManager::parsePayload(c.body, std::nullopt);
    if (c.error) {
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_EQ(result.error->kind, *c.error) << c.name;
      if (*c.error == Kind::linkError)  // the link's own refusal, as a kind with its data
        EXPECT_TRUE(ConfigDiagnostic::fromStored(result.error->detail)) << c.name << ": " << result.error->detail;
      continue;
    }
    ASSERT_TRUE(result.payload) << c.name << ": " << result.error->importError();
    EXPECT_EQ(result.payload->isClash(), c.clash) << c.name;
    std::vector<std::string> names;
    for (const auto& s : result.payload->servers()) names.push_back(s.name);
    EXPECT_EQ(names, c.servers) << c.name;
    EXPECT_FALSE(result.payload->document.empty()) << c.name;
    EXPECT_NE(result.payload->document.back(), '\n') << c.name;
  }
}

// Lines left out of a list and settings a foreign document loses are
// findings of the payload; a list of refused lines says why.
TEST(SubscriptionParse, LostLinesAndSettingsAreFindings) {
  auto list = SubscriptionManager::parsePayload(
      "trojan://pw@a.example:443#A\nwireguard://k@b.example:51820?address=10.0.0.2#B\n", std::nullopt);
  ASSERT_TRUE(list.payload);
  ASSERT_EQ(list.payload->diagnostics.size(), 1u);
  EXPECT_EQ(list.payload->diagnostics[0].stored(), "finding:shareLinkRefused:publicKey:missingRequiredField:");
  EXPECT_EQ(URIParserError::ofFinding(list.payload->diagnostics[0]), URIParserError::missingRequiredField("publicKey"));
  EXPECT_EQ(list.payload->diagnostics[0].path, "lines[1]");

  auto refused = SubscriptionManager::parsePayload("wireguard://k@b.example:51820?address=10.0.0.2#B\n", std::nullopt);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->importError(),
            (profiles::ImportError{profiles::ImportError::Kind::noServersFound,
                                   "finding:shareLinkRefused:publicKey:missingRequiredField:"}));

  auto singbox = SubscriptionManager::parsePayload(
      R"({"outbounds": [{"type": "shadowsocks", "tag": "s", "server": "h", "server_port": 1, "method": "aes-128-gcm",
                         "password": "p", "plugin": "mystery"}]})",
      std::nullopt);
  ASSERT_TRUE(singbox.payload);
  ASSERT_EQ(singbox.payload->diagnostics.size(), 1u);
  EXPECT_EQ(singbox.payload->diagnostics[0].kind, ConfigDiagnostic::Kind::pluginUnsupported);
  EXPECT_EQ(singbox.payload->diagnostics[0].value, "mystery");
}

// A list of links yields at most the cap of servers (an import's memory
// grows with them); the lines past it are not read, and a finding says so.
TEST(SubscriptionParse, AListOfLinksYieldsAtMostTheCapOfServers) {
  const struct {
    const char* name;
    std::size_t links;
    std::size_t cap;
    std::size_t servers;
    bool told;
  } cases[] = {{"under the cap", 3, 5, 3, false}, {"at the cap", 5, 5, 5, false}, {"over the cap", 8, 5, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t i = 0; i < c.links; ++i) text += "socks5://h" + std::to_string(i) + ".example:1080\n\n";
    std::vector<ConfigDiagnostic> findings;
    auto servers = SubscriptionManager::parseShareLinkLines(text, &findings, c.cap);
    ASSERT_EQ(servers.size(), c.servers);
    EXPECT_EQ(servers.back().host, "h" + std::to_string(c.servers - 1) + ".example");
    ASSERT_EQ(findings.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(findings[0].stored(), "finding:listTooLong::5:");
      EXPECT_EQ(findings[0].path, "lines[10]");
    }
  }
}

TEST(SubscriptionParse, ServerJSONArrayAndObject) {
  ProxyServer s = vindle::testing::storedServer("stored", "192.0.2.9", 1080, ProxyProtocol::socks5);
  auto array = SubscriptionManager::parsePayload("[" + writeJSON(s.toJSON()) + "]", std::nullopt);
  ASSERT_TRUE(array.payload);
  ASSERT_EQ(array.payload->servers().size(), 1u);
  EXPECT_EQ(array.payload->servers()[0].name, "stored");
  auto object = SubscriptionManager::parsePayload(writeJSON(s.toJSON()), std::nullopt);
  ASSERT_TRUE(object.payload);
  EXPECT_EQ(object.payload->servers().size(), 1u);
}

TEST(SubscriptionParse, ReportsStagesInOrderAndNoDoneOnFailure) {
  std::vector<ImportStage> stages;
  auto ok = SubscriptionManager::parsePayload(std::string(kLinkA), std::nullopt,
                                              [&](const ImportStage& s) { stages.push_back(s); });
  ASSERT_TRUE(ok.payload);
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0], (ImportStage{ImportStage::Kind::detecting, SourceFormat::uriList}));
  EXPECT_EQ(stages[1].kind, ImportStage::Kind::parsing);
  EXPECT_EQ(stages[2].kind, ImportStage::Kind::done);
  stages.clear();
  auto bad = SubscriptionManager::parsePayload("hello", std::nullopt, [&](const ImportStage& s) { stages.push_back(s); });
  ASSERT_TRUE(bad.error);
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages.back().kind, ImportStage::Kind::parsing);
}

TEST(SubscriptionFetch, JudgesTheResponseAndReadsTheQuota) {
  ScriptedSession session;
  const std::string quota = "upload=1024; download=2048; total=10240; expire=1893456000";
  session.answers["http://s/ok"] = answer(200, std::string(kLinkA), {{"Subscription-Userinfo", quota}});
  session.answers["http://s/404"] = answer(404, std::string(kLinkA));
  session.answers["http://s/500"] = answer(500, "");
  session.answers["http://s/204"] = answer(204, "");
  auto notModified = answer(304, "", {{"subscription-userinfo", "upload=1; download=2; total=3"}});
  notModified.cachedBody = std::string(kLinkB);
  session.answers["http://s/304"] = notModified;
  auto noCache = answer(304, "");
  session.answers["http://s/304-nocache"] = noCache;
  auto emptyCache = answer(304, "");
  emptyCache.cachedBody = "";
  session.answers["http://s/304-empty"] = emptyCache;

  SubscriptionManager manager(session);
  std::vector<ImportStage> stages;
  auto ok = manager.fetchPayload("http://s/ok", "UA/1", [&](const ImportStage& s) { stages.push_back(s); });
  ASSERT_TRUE(ok.payload);
  EXPECT_EQ(ok.payload->userInfo, SubscriptionUserInfo::parse(quota));
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages.front().kind, ImportStage::Kind::downloading);
  ASSERT_EQ(session.requests.size(), 1u);
  EXPECT_EQ(session.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "UA/1"},
                                                              {"Accept-Encoding", "gzip, deflate"}}));
  EXPECT_EQ(session.requests[0].timeout, std::chrono::seconds(60));

  auto cached = manager.fetchPayload("http://s/304", "UA/1");
  ASSERT_TRUE(cached.payload);
  EXPECT_EQ(cached.payload->servers().at(0).name, "B");
  EXPECT_EQ(cached.payload->userInfo->total, 3);

  for (const char* url : {"http://s/404", "http://s/500", "http://s/204", "http://s/304-nocache", "http://s/304-empty"}) {
    auto failed = manager.fetchPayload(url, "UA/1");
    ASSERT_TRUE(failed.error) << url;
    EXPECT_EQ(failed.error->kind, Kind::invalidResponse) << url;
    EXPECT_EQ(failed.error->importError(), (profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}})) << url;
  }
  auto refused = manager.fetchPayload("http://s/none", "UA/1");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, Kind::transport);
  EXPECT_EQ(refused.error->importError(),
            profiles::ImportError::described(net::HttpError{net::HttpErrorCode::cannotConnect, "Connection refused"}.stored()));

  session.answers["http://s/rules"] = answer(200, "rules:\n  - MATCH,DIRECT\n");
  auto servers = manager.fetch("http://s/rules");
  ASSERT_TRUE(std::holds_alternative<SubscriptionError>(servers));
  EXPECT_EQ(std::get<SubscriptionError>(servers).kind, Kind::noServersFound);
  EXPECT_EQ(session.requests.back().headers.front().second, "clash.meta/1.19.0");
}

}  // namespace
}  // namespace vindle::subscriptions
