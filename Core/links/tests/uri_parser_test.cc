// The entry of the share-link parser: input hygiene, dispatch, refusals, the
// port check, scheme detection and the shared text functions.

#include "links/uri_parser.h"

#include <gtest/gtest.h>

#include <tuple>

#include "links/tests/link_expectation.h"
#include "support/base64.h"

namespace vindle {
namespace {

using testing::LinkCase;

const std::string kSSUserInfo = base64Encode("aes-128-gcm:pw");

const LinkCase kEntryCases[] = {
    {"blank_is_empty_input", " \t\r\n ", nullptr, "emptyInput"},
    {"nothing_is_empty_input", "", nullptr, "emptyInput"},
    {"bom_only_is_empty_input", "\xEF\xBB\xBF", nullptr, "emptyInput"},
    {"white_space_and_bom_trimmed", " \n\xEF\xBB\xBFtrojan://pw@example.com:443 \r\n",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"scheme_in_capitals", "TROJAN://pw@example.com", R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"mixed_case_ss", "Ss://YWVzLTEyOC1nY206cHc@h.example:8388",
     R"({"type":"Shadowsocks","name":"h.example","host":"h.example","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"shadowsocks_scheme", "shadowsocks://aes-128-gcm:pw@h.example:8388",
     R"({"type":"Shadowsocks","name":"h.example","host":"h.example","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"sr_scheme_reaches_ssr", "sr://aC5leGFtcGxlOjgzODg6b3JpZ2luOmFlcy0yNTYtY2ZiOnBsYWluOmNIYw",
     R"({"type":"ShadowsocksR","name":"h.example","host":"h.example","port":8388,"protocol_":"origin","method":"aes-256-cfb","obfuscation":"plain","password":"pw"})", nullptr},
    {"placeholder_pieces_removed", "trojan://<str> pw<str>@example.com:443",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"no_separator", "ss:abc", nullptr, "invalidFormat:missing scheme separator"},
    {"plain_words", "hello world", nullptr, "invalidFormat:missing scheme separator"},
    {"subscription_scheme_sub", "sub://aHR0cHM6Ly94", nullptr, "unsupportedScheme:sub"},
    {"subscription_scheme_ssd", "SSD://x", nullptr, "unsupportedScheme:ssd"},
    {"empty_scheme", "://x", nullptr, "unsupportedScheme:"},
    {"trust_tunnel", "tt://x", nullptr, "unsupportedProtocol:TrustTunnel|unsupportedYet"},
    {"unknown_scheme", "foo://x", nullptr, "unsupportedProtocol:FOO|unrecognized"},
    {"table_scheme_without_reader", "ftp://x", nullptr,
     "unsupportedProtocol:FTP|unrecognized"},
    // Ports are checked once, after each reader applied its default.
    {"port_above_range", "socks5://example.com:70000", nullptr, "invalidPort"},
    {"port_zero_without_default_vless", "vless://id@example.com", nullptr, "invalidPort"},
    {"port_zero_without_default_snell", "snell://psk@example.com", nullptr, "invalidPort"},
    {"port_zero_shadowsocks", "ss://aes-128-gcm:pw@example.com", nullptr, "invalidPort"},
    {"port_zero_vmess_json", "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSIsImlkIjoiaWQifQ", nullptr, "invalidPort"},
    {"negative_port_takes_default", "trojan://pw@example.com:-5",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"highest_port", "socks5://example.com:65535", R"({"type":"Socks5","name":"example.com","host":"example.com","port":65535})", nullptr},
    {"bare_ipv6_is_the_host", "socks5://2001:db8::1", R"({"type":"Socks5","name":"2001:db8::1","host":"2001:db8::1","port":1080})", nullptr},
    {"bracketed_ipv6_with_port", "trojan://pw@[2001:db8::1]:8443#N",
     R"({"type":"Trojan","name":"N","remark":"N","host":"2001:db8::1","port":8443,"password":"pw","tls":"tls"})", nullptr},
    {"wireguard_config_after_comments",
     "# exported\n\n; note\n[INTERFACE]\nPrivateKey = cHJpdmF0ZQ==\n[Peer]\nPublicKey = cHVibGlj\nEndpoint = vpn.example.com:51821\n",
     R"({"type":"WireGuard","name":"vpn.example.com","remark":"vpn.example.com","host":"vpn.example.com","port":51821,"uuid":"cHJpdmF0ZQ==","password":"cHVibGlj","publicKey":"cHVibGlj"})",
     nullptr},
    {"wireguard_config_starting_with_peer", "[Peer]\nEndpoint = a:1\n[Interface]\nPrivateKey = k\n", nullptr,
     "invalidFormat:missing scheme separator"},
};

VINDLE_LINK_TABLE(ParseEntry, Reads, kEntryCases);

TEST(QueryStyleLink, ProtocolWithoutBranchIsRefusedByItsName) {
  for (ProxyProtocol protocol : {ProxyProtocol::shadowsocks, ProxyProtocol::brook, ProxyProtocol::haGroup}) {
    try {
      URIParser::parseQueryStyleLink("x://u@example.com:1", protocol);
      ADD_FAILURE() << rawValue(protocol);
    } catch (const URIParserError& e) {
      EXPECT_EQ(e, URIParserError::unsupportedScheme(std::string(rawValue(protocol))));
    }
  }
}

TEST(URIParserError, FindingTexts) {
  // The line a list's refused link leaves among the reader's findings; the
  // screens and the command line word the kind themselves.
  struct Row {
    URIParserError error;
    const char* description;
  };
  const Row rows[] = {
      {URIParserError::unsupportedScheme("sub"), "Unrecognized link type \u201Csub\u201D."},
      {URIParserError::unsupportedProtocol("TrustTunnel", SchemeRefusal::unsupportedYet),
       "TrustTunnel isn't supported. TrustTunnel isn't supported yet."},
      {URIParserError::unsupportedProtocol("FOO", SchemeRefusal::unrecognized),
       "FOO isn't supported. Vindle Proxy doesn't recognize this link type."},
      {URIParserError::invalidFormat("detail"), "This server link is incomplete or malformed."},
      {URIParserError::missingRequiredField("psk"), "This server link is missing its pre-shared key."},
      {URIParserError::missingRequiredField("privateKey"), "This server link is missing its private key."},
      {URIParserError::missingRequiredField("id"), "This server link is missing its id."},
      {URIParserError::emptyInput(), "This doesn't look like a server link."},
      {URIParserError::invalidBase64(), "This server link is corrupted (invalid encoding)."},
      {URIParserError::invalidJSON(), "This server link contains invalid data."},
      {URIParserError::invalidHost(), "This server link has no valid address."},
      {URIParserError::invalidPort(), "This server link has no valid port."},
      // What the link itself gave shows with its control characters made
      // visible (a NUL would end the line at once).
      {URIParserError::unsupportedScheme(std::string("\0x\x1f", 3)), "Unrecognized link type \u201C\\x00x\\x1f\u201D."},
      {URIParserError::unsupportedProtocol(std::string("\0Name", 5), SchemeRefusal::unsupportedYet),
       "\\x00Name isn't supported. \\x00Name isn't supported yet."},
      {URIParserError::missingRequiredField("k\x1b" "ey"), "This server link is missing its k\\x1bey."},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(row.error.what(), row.description);
  }
}

// A refused protocol's finding keeps the refusal by its name, and reads back
// as the same error through the stored line; a finding an older build kept
// with the reason in words reads back with those words as they were.
TEST(URIParserError, ARefusalsFindingKeepsItsKind) {
  for (SchemeRefusal refusal : kSchemeRefusals) {
    const auto error = URIParserError::unsupportedProtocol("TrustTunnel", refusal);
    const ConfigDiagnostic finding = error.finding("lines[2]");
    EXPECT_EQ(finding.other, schemeRefusalName(refusal));
    auto stored = ConfigDiagnostic::fromStored(finding.stored());
    ASSERT_TRUE(stored) << finding.stored();
    auto back = URIParserError::ofFinding(*stored);
    ASSERT_TRUE(back) << finding.stored();
    EXPECT_EQ(*back, error) << schemeRefusalName(refusal);
    EXPECT_EQ(back->refusal(), refusal);
    EXPECT_STREQ(back->what(), error.what());
  }
  const ConfigDiagnostic older{.kind = ConfigDiagnostic::Kind::shareLinkRefused,
                               .name = "TrustTunnel",
                               .value = "unsupportedProtocol",
                               .other = "TrustTunnel isn't supported yet."};
  auto back = URIParserError::ofFinding(*ConfigDiagnostic::fromStored(older.stored()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refusal(), std::nullopt);
  EXPECT_EQ(back->storedReason(), "TrustTunnel isn't supported yet.");
  EXPECT_STREQ(back->what(), "TrustTunnel isn't supported. TrustTunnel isn't supported yet.");
  // Written again, it keeps the words it came with.
  EXPECT_EQ(back->finding("l").other, older.other);
  EXPECT_EQ(schemeRefusalNamed("TrustTunnel isn't supported yet."), std::nullopt);
}

// A refusal of any link says why in a line of its own, whatever bytes the
// link held.
TEST(URIParserError, ARefusalOfALinkWithControlCharactersSaysWhy) {
  using namespace std::string_literals;
  const std::string links[] = {
      "\0vmess://hysterppZEBleGFtcGxlLmNvbTo0NDM=?remarks=x&obfs=wrootebs\x7f\0\0\0ocket"s,
      "\x01ss://abc"s,
  };
  for (const auto& link : links) {
    try {
      URIParser::parse(link);
    } catch (const URIParserError& e) {
      const std::string line = e.what();
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(line.find_first_of(std::string("\0\x01\x1f\x7f", 4)), std::string::npos) << line;
    }
  }
}

TEST(URIParserError, FieldDisplayNames) {
  const std::pair<const char*, const char*> rows[] = {
      {"uuid", "user ID"},      {"PSK", "pre-shared key"}, {"privateKey", "private key"}, {"password", "password"},
      {"auth", "credentials"},  {"server", "server address"}, {"user", "username"},     {"port", "port"},
      {"id", "id"},
  };
  for (auto [key, shown] : rows) EXPECT_EQ(URIParserError::fieldDisplayName(key), shown) << key;
}

TEST(DetectScheme, DescribesKnownUnknownAndMissingSchemes) {
  auto sub = URIParser::detectScheme("sub://x");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isSubscription);
  EXPECT_EQ(sub->displayName, "Subscription");

  auto mailto = URIParser::detectScheme("  mailto:x");
  ASSERT_TRUE(mailto);
  EXPECT_EQ(*mailto, (SchemeDetection{"mailto", "MAILTO", false, SchemeRefusal::unrecognized, false}));

  auto trustTunnel = URIParser::detectScheme("TrustTunnel://x");
  ASSERT_TRUE(trustTunnel);
  EXPECT_EQ(*trustTunnel, (SchemeDetection{"trusttunnel", "TrustTunnel", false, SchemeRefusal::unsupportedYet, false}));

  auto anyconnect = URIParser::detectScheme("anyconnect://u@h");
  ASSERT_TRUE(anyconnect);
  EXPECT_EQ(*anyconnect, (SchemeDetection{"anyconnect", "OpenConnect", true, std::nullopt, false}));

  // Every scheme the reader reads a server from is known, with the name of
  // its protocol: an alias is no unknown link.
  using Alias = std::tuple<const char*, const char*, ProxyProtocol>;  // link, name, protocol read
  for (const auto& [link, name, reads] : {Alias{"shadowsocks://x", "Shadowsocks", ProxyProtocol::shadowsocks},
                                          Alias{"sr://x", "ShadowsocksR", ProxyProtocol::shadowsocksR},
                                          Alias{"ssocks://h", "SOCKS5", ProxyProtocol::socks5},
                                          Alias{"SSOCKS5://h", "SOCKS5", ProxyProtocol::socks5},
                                          Alias{"mierus://h", "Mieru", ProxyProtocol::mieru}}) {
    SCOPED_TRACE(link);
    auto detected = URIParser::detectScheme(link);
    ASSERT_TRUE(detected);
    EXPECT_EQ(detected->displayName, name);
    EXPECT_TRUE(detected->isSupported);
    EXPECT_EQ(serverLinkProtocol(detected->scheme), reads);
  }
  EXPECT_EQ(serverLinkProtocol("sub"), std::nullopt);

  EXPECT_FALSE(URIParser::detectScheme("no scheme here"));
  EXPECT_FALSE(URIParser::detectScheme("  "));
  EXPECT_FALSE(URIParser::detectScheme("://x"));
}

TEST(SplitHostPort, Spellings) {
  struct Row {
    const char* text;
    const char* host;
    std::int64_t port;
  };
  const Row rows[] = {
      {"host:443", "host", 443},
      {"host", "host", 0},
      {"host:-1", "host", -1},
      {"host:+8", "host", 8},
      {"[2001:db8::1]:443", "2001:db8::1", 443},
      {"[2001:db8::1]", "2001:db8::1", 0},
      {"[2001:db8::1]:x", "2001:db8::1", 0},
      {"[2001:db8::1", "2001:db8::1", 0},
      // A whole IPv6 literal is never split into host and port.
      {"2001:db8::1", "2001:db8::1", 0},
      {"::1", "::1", 0},
      {"fe80::1%eth0", "fe80::1%eth0", 0},
  };
  for (const auto& row : rows) {
    HostPort hp = URIParser::splitHostPort(row.text);
    EXPECT_EQ(hp.host, row.host) << row.text;
    EXPECT_EQ(hp.port, row.port) << row.text;
  }
  EXPECT_THROW(URIParser::splitHostPort(":443"), URIParserError);
  for (const char* bad : {"host:", "host:abc", "host:99999999999999999999", "a:b:c"}) {
    try {
      URIParser::splitHostPort(bad);
      ADD_FAILURE() << bad;
    } catch (const URIParserError& e) {
      EXPECT_EQ(e.kind(), URIParserError::Kind::invalidPort) << bad;
    }
  }
}

TEST(ParseQuery, DecodingDuplicatesAndAmpForms) {
  QueryParameters q = URIParser::parseQuery("a=1&&b=%41&c&a=2&d=%zz&e=x=y");
  EXPECT_EQ(q.value("a"), "2");
  EXPECT_EQ(q.value("b"), "A");
  EXPECT_EQ(q.value("c"), "");
  EXPECT_EQ(q.value("d"), "%zz");
  EXPECT_EQ(q.value("e"), "x=y");
  EXPECT_EQ(q.size(), 5u);
  EXPECT_EQ(q.begin()->first, "a");  // a repeated key keeps its first place

  QueryParameters amp = URIParser::parseQuery("sni=a.example&amp;type=ws&amp%3Bpath=%2Fp");
  EXPECT_EQ(amp.value("sni"), "a.example");
  EXPECT_EQ(amp.value("type"), "ws");
  EXPECT_EQ(amp.value("path"), "/p");

  // Keys are taken as written.
  EXPECT_TRUE(URIParser::parseQuery("%41=1").contains("%41"));
}

TEST(SplitQuery, Base64QueryIsDecoded) {
  auto [base, parameters] = URIParser::splitQuery("id@host:443?" + base64Encode("type=ws&path=/x"));
  EXPECT_EQ(base, "id@host:443");
  EXPECT_EQ(parameters.value("type"), "ws");
  EXPECT_EQ(parameters.value("path"), "/x");

  auto [plainBase, none] = URIParser::splitQuery("id@host:443");
  EXPECT_EQ(plainBase, "id@host:443");
  EXPECT_TRUE(none.empty());
}

TEST(SplitUserInfo, Parts) {
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(URIParser::splitUserInfo(std::nullopt), P{});
  EXPECT_EQ(URIParser::splitUserInfo(""), P{});
  EXPECT_EQ(URIParser::splitUserInfo("u"), (P{"u", std::nullopt}));
  EXPECT_EQ(URIParser::splitUserInfo("u:p:q"), (P{"u", "p:q"}));
  EXPECT_EQ(URIParser::splitUserInfo(":p"), (P{std::nullopt, "p"}));
  EXPECT_EQ(URIParser::splitUserInfo("u:"), (P{"u", std::nullopt}));
}

TEST(QueryValue, AliasesIgnoreCaseAndSkipEmptyValues) {
  QueryParameters q = URIParser::parseQuery("certFingerprint=&PINSHA256=pin&cert_sha256=c");
  EXPECT_EQ(URIParser::queryValue(q, {"certFingerprint", "cert-sha256", "cert_sha256", "pinSHA256"}), "c");
  EXPECT_EQ(URIParser::queryValue(q, {"pinsha256"}), "pin");
  EXPECT_EQ(URIParser::queryValue(q, {"certFingerprint"}), std::nullopt);
}

TEST(JsonString, StringsNumbersAndBooleans) {
  Json object = *parseJSON(R"({"s":"x","e":"","n":443,"f":1.5,"t":true,"b":false,"o":{}})");
  EXPECT_EQ(URIParser::jsonString(object, {"s"}), "x");
  EXPECT_EQ(URIParser::jsonString(object, {"e", "n"}), "443");
  EXPECT_EQ(URIParser::jsonString(object, {"f"}), "1.5");
  EXPECT_EQ(URIParser::jsonString(object, {"t"}), "1");
  EXPECT_EQ(URIParser::jsonString(object, {"b"}), "0");
  EXPECT_EQ(URIParser::jsonString(object, {"o", "missing"}), std::nullopt);
}

TEST(AmneziaWGSettings, MembersInFixedOrderAsEscapedStrings) {
  QueryParameters q;
  q.set("jmin", "40");
  q.set("h1", "");
  q.set("jc", "4");
  EXPECT_EQ(URIParser::amneziaWGSettingsJSON(q), R"({"jc":"4","jmin":"40"})");

  QueryParameters none;
  none.set("h1", "");
  EXPECT_EQ(URIParser::amneziaWGSettingsJSON(none), std::nullopt);

  // Values that are not numbers never reach the JSON text.
  QueryParameters hostile;
  hostile.set("jc", "4\",\"x\":\"y");
  hostile.set("s1", "-1");
  hostile.set("h2", "100-200");
  hostile.set("h3", "1\\");
  EXPECT_EQ(URIParser::amneziaWGSettingsJSON(hostile), R"({"h2":"100-200"})");
}

}  // namespace
}  // namespace vindle
