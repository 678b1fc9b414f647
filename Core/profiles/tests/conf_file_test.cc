#include "profiles/conf_file.h"

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/test_directory.h"
#include "support/text.h"


namespace vindle::profiles {
namespace {

using vindle::testing::readFile;

TEST(ConfFile, SampleRoundTrip) {
  std::string text = readFile(PROFILES_FIXTURES "/sample.conf");
  AppConfiguration c = ConfFileParser::parse(text);
  EXPECT_EQ(c.proxyGroups.size(), 2u);
  EXPECT_EQ(c.rules.size(), 5u);
  EXPECT_EQ(c.filters.size(), 2u);
  EXPECT_TRUE(c.httpsDecryption.enabled);
  EXPECT_EQ(ConfWriter::write(c), std::string(ascii::trimRight(text, " \n")));
  EXPECT_EQ(ConfFileParser::parse(ConfWriter::write(c)), c);
}

TEST(ConfFile, CarriageReturnsReadLikeLineFeeds) {
  std::string text = readFile(PROFILES_FIXTURES "/sample.conf");
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(ConfFileParser::parse(crlf), ConfFileParser::parse(text));
}

TEST(ConfFile, WrittenRulesReadBack) {
  AppConfiguration c;
  c.rules = {
      // A final rule that carries a value: its policy must survive.
      {RuleType::final, "ignored", RulePolicy::custom("Auto"), false},
      // A logical rule with no-resolve: the policy must stay the policy.
      {RuleType::logical, "OR,((DOMAIN,a),(DOMAIN,b))", RulePolicy::Kind::direct, true},
      {RuleType::domain, "c", RulePolicy::Kind::rejectTinyGif, true},
  };
  std::string text = ConfWriter::write(c);
  EXPECT_NE(text.find("\nFINAL,Auto\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nOR,((DOMAIN,a),(DOMAIN,b)),DIRECT\n"), std::string::npos) << text;
  auto back = ConfFileParser::parse(text).rules;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], (RoutingRule{RuleType::final, std::nullopt, RulePolicy::custom("Auto"), false}));
  EXPECT_EQ(back[1], (RoutingRule{RuleType::logical, "OR,((DOMAIN,a),(DOMAIN,b))", RulePolicy::Kind::direct, false}));
  EXPECT_EQ(back[2], c.rules[2]);
}

// The quick-start profile's group "Proxy": rules naming it are written with
// the group's spelling, never rewritten as the keyword.
TEST(ConfFile, AGroupNamedLikeTheProxyKeywordKeepsItsRules) {
  auto c = ConfFileParser::parse(
      "[Proxy Group]\nProxy = select, a, DIRECT\n\n[Rule]\nDOMAIN-SUFFIX,google.com,Proxy\nFINAL,proxy\n");
  std::string text = ConfWriter::write(c);
  EXPECT_NE(text.find("\nDOMAIN-SUFFIX,google.com,Proxy\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFINAL,Proxy"), std::string::npos) << text;
  EXPECT_EQ(text.find("PROXY"), std::string::npos) << text;
  EXPECT_EQ(ConfFileParser::parse(text).rules, c.rules);
}

TEST(ConfFile, DefaultConfigurationText) {
  EXPECT_EQ(ConfWriter::write(AppConfiguration{}),
            "[General]\nbypass-system = true\n"
            "skip-proxy = 127.0.0.1, 192.168.0.0/16, 10.0.0.0/8, 172.16.0.0/12, localhost, *.local\n"
            "dns-server = https://1.1.1.1/dns-query, 8.8.8.8\nipv6 = false\nprefer-ipv6 = false\n"
            "udp-relay = true\nicmp-auto-reply = true\nproxy-test-url = http://www.gstatic.com/generate_204");
}

TEST(ConfFile, RuleLines) {
  struct Row {
    const char* line;
    std::optional<RoutingRule> expected;
  };
  const Row rows[] = {
      {"FINAL", std::nullopt},
      {"FINAL,Proxy", RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::proxy, false}},
      {"domain-suffix,a,Direct", RoutingRule{RuleType::domainSuffix, "a", RulePolicy::Kind::direct, false}},
      {"DOMAIN,,REJECT-TINYGIF", RoutingRule{RuleType::domain, "", RulePolicy::Kind::rejectTinyGif, false}},
      {"IP-CIDR,1.0.0.0/8,Streaming,extra,NO-RESOLVE",
       RoutingRule{RuleType::ipCIDR, "1.0.0.0/8", RulePolicy::custom("Streaming"), true}},
      {"NOPE,a,DIRECT", std::nullopt},
      {"AND,((DOMAIN,a)),", std::nullopt},
      {"AND ((DOMAIN,a))", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(ConfFileParser::parseRuleLine(r.line), r.expected);
  }
}

TEST(ConfFile, DocumentFrame) {
  auto c = ConfFileParser::read(
      "before = header\n[general]\nipv6 = true\n[General]\n#[Rule]\nipv6 = TRUE\nprefer-ipv6 = 1\n"
      "skip-proxy = ,\ndns-server =\n[Proxy Group]\nA = select, x\na = select, y\n[mitm]\nhostname = %APPEND% h\n");
  EXPECT_TRUE(c.configuration.general.ipv6);
  EXPECT_FALSE(c.configuration.general.preferIPv6);
  EXPECT_TRUE(c.configuration.general.skipProxy.empty());
  EXPECT_EQ(c.configuration.general.dnsServer, GeneralSettings{}.dnsServer);
  ASSERT_EQ(c.configuration.proxyGroups.size(), 1u);
  EXPECT_EQ(c.configuration.httpsDecryption.hostnames, std::vector<std::string>{"h"});
  EXPECT_EQ(c.skippedRewriteLines, 1u);
}

// "[Proxy]" lines that name a built-in policy are aliases of it: the rules and
// group members naming the alias take that policy, wherever the alias stands.
TEST(ConfFile, PolicyAliases) {
  auto c = ConfFileParser::parse(
      "[Rule]\nDOMAIN-SUFFIX,blocked.test,Off\nDOMAIN,open.test,On\nDOMAIN,gif.test,Pixel\n"
      "AND,((DOMAIN,a),(DEST-PORT,1)),Off\nDOMAIN,case.test,off\nFINAL,Choice\n"
      "[Proxy]\nOn = direct\nOff = reject\nPixel = reject-tinygif\nQuiet = REJECT-DROP, extra=1\n"
      "Server = ss, 1.2.3.4, 8388, encrypt-method=aes-128-gcm, password=p\n"
      "[Proxy Group]\nChoice = select, Server, On, Quiet\n");
  ASSERT_EQ(c.rules.size(), 6u);
  EXPECT_EQ(c.rules[0].policy, RulePolicy(RulePolicy::Kind::reject));
  EXPECT_EQ(c.rules[1].policy, RulePolicy(RulePolicy::Kind::direct));
  EXPECT_EQ(c.rules[2].policy, RulePolicy(RulePolicy::Kind::rejectTinyGif));
  EXPECT_EQ(c.rules[3].policy, RulePolicy(RulePolicy::Kind::reject));
  // Policy names are compared as written.
  EXPECT_EQ(c.rules[4].policy, RulePolicy::custom("off"));
  EXPECT_EQ(c.rules[5].policy, RulePolicy::custom("Choice"));
  ASSERT_EQ(c.proxyGroups.size(), 1u);
  EXPECT_EQ(c.proxyGroups[0].items, (std::vector<std::string>{"Server", "DIRECT", "REJECT-DROP"}));
}

// Surge modules answer inline: data-type text, tiny-gif and base64 carry the
// bytes (a quoted data may hold blanks), file names a file; lines without a
// data type read as before.
TEST(ConfFile, MapLocalDataTypes) {
  struct Row {
    const char* line;
    const char* file;         // nullptr: the line gives nothing
    const char* body;         // nullptr: no inline answer
    const char* contentType;
  };
  const Row rows[] = {
      {"^http://a\\.test/json data-type=text data=\"{}\" status-code=200", "inline-", "{}", ""},
      {"^http://a\\.test/t data-type=text data=\"a b\" header=\"Content-Type:application/json\"", "inline-", "a b",
       "application/json"},
      {"^http://a\\.test/b data-type=base64 data=\"aGk=\"", "inline-", "hi", ""},
      {"^http://a\\.test/b data-type=base64 data=\"@@\"", nullptr, nullptr, ""},
      {"^http://a\\.test/f data-type=file data=\"answer.json\"", "answer.json", nullptr, ""},
      {"^http://a\\.test/g data-type=tiny-gif", "inline-", "GIF89a", "image/gif"},
      {"^http://a\\.test/x data-type=video data=x", nullptr, nullptr, ""},
      {"^http://a\\.test/p page.html status-code=404", "page.html", nullptr, ""},
      {"data-type=text ^http://a\\.test/alone", "inline-", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    auto read = ConfFileParser::readMapLocalLine(r.line);
    if (!r.file) {
      EXPECT_FALSE(read);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->entry.file.starts_with(r.file)) << read->entry.file;
    EXPECT_EQ(read->entry.contentType, r.contentType);
    if (!r.body) {
      EXPECT_FALSE(read->body);
      continue;
    }
    ASSERT_TRUE(read->body);
    EXPECT_TRUE(read->body->starts_with(r.body)) << *read->body;
    if (std::string_view(r.body) != "GIF89a") EXPECT_EQ(*read->body, r.body);
  }
  auto c = ConfFileParser::read("[Map Local]\n^http://a\\.test/json data-type=text data=\"{}\"\n");
  ASSERT_EQ(c.configuration.mapLocal.size(), 1u);
  EXPECT_EQ(c.mapLocalFiles, (std::map<std::string, std::string>{{c.configuration.mapLocal[0].file, "{}"}}));
}

TEST(ConfFile, MapLocalFilesLandInTheFolderOnly) {
  vindle::testing::TempDirectory store("map-local");
  auto c = ConfFileParser::read("[Map Local]\n^http://a\\.test/json data-type=text data=\"{}\"\n");
  EXPECT_FALSE(writeMapLocalFiles(c.mapLocalFiles, store.path()));
  EXPECT_EQ(readFile(store.path() / "MapLocal" / c.configuration.mapLocal[0].file), "{}");
  // Nothing to write needs no folder; answers without one are an error.
  EXPECT_FALSE(writeMapLocalFiles({}, std::nullopt));
  EXPECT_TRUE(writeMapLocalFiles(c.mapLocalFiles, std::nullopt));
  for (const char* name : {"../escape.txt", "sub/inner.txt", "", ".."}) {
    EXPECT_EQ(writeMapLocalFiles({{name, "x"}}, store.path()), std::make_error_code(std::errc::invalid_argument))
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(store.path() / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(store.path() / "MapLocal" / "sub"));
}

}  // namespace
}  // namespace vindle::profiles
