#include "support/url.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

struct UrlCase {
  const char* name;
  const char* input;
  bool lenient;
  const char* scheme;
  const char* user;      // nullptr: absent
  const char* password;  // nullptr: absent
  const char* host;
  long long port;  // -1: absent
  const char* path;
  const char* query;     // nullptr: absent
  const char* fragment;  // nullptr: absent
};

const UrlCase kCases[] = {
    {"plain", "http://example.com/a/b?x=1#top", false, "http", nullptr, nullptr, "example.com", -1, "/a/b", "x=1", "top"},
    {"ipv6_brackets_with_port", "trojan://pw@[2001:db8::1]:443?sni=a#N", false, "trojan", "pw", nullptr, "2001:db8::1", 443, "", "sni=a", "N"},
    {"ipv6_brackets_no_port", "http://[::1]/x", false, "http", nullptr, nullptr, "::1", -1, "/x", nullptr, nullptr},
    {"bare_ipv6_is_whole_host", "socks5://2001:db8::1", false, "socks5", nullptr, nullptr, "2001:db8::1", -1, "", nullptr, nullptr},
    {"empty_port", "http://host:/p", false, "http", nullptr, nullptr, "host", -1, "/p", nullptr, nullptr},
    {"user_info_with_at_and_colon", "socks5://us@er:pa:ss@host:1080", false, "socks5", "us@er", "pa:ss", "host", 1080, "", nullptr, nullptr},
    {"percent_escapes_kept_encoded", "ss://a%40b:c%3Ad@h:1#Caf%C3%A9", false, "ss", "a@b", "c:d", "h", 1, "", nullptr, "Caf\xC3\xA9"},
    {"no_authority", "mailto:someone@example.com", false, "mailto", nullptr, nullptr, "", -1, "someone@example.com", nullptr, nullptr},
    {"fragment_with_at", "ss://abc@1.2.3.4:8388#me@home", false, "ss", "abc", nullptr, "1.2.3.4", 8388, "", nullptr, "me@home"},
    {"lenient_base64_user_info", "ss://YWJj/ZGVm+Zz0=@1.2.3.4:8388/?plugin=x#n", true, "ss", "YWJj/ZGVm+Zz0=", nullptr, "1.2.3.4", 8388, "/", "plugin=x", "n"},
    {"strict_stops_at_slash", "ss://YWJj/ZGVm@1.2.3.4:8388", false, "ss", nullptr, nullptr, "YWJj", -1, "/ZGVm@1.2.3.4:8388", nullptr, nullptr},
    {"empty_query_and_fragment", "http://h/?#", false, "http", nullptr, nullptr, "h", -1, "/", "", ""},
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, Components) {
  const UrlCase& c = GetParam();
  auto u = parseURL(c.input, {.lenientUserInfo = c.lenient});
  ASSERT_TRUE(u) << c.input;
  EXPECT_EQ(u->scheme, c.scheme);
  EXPECT_EQ(u->user(), c.user ? std::optional<std::string>(c.user) : std::nullopt);
  EXPECT_EQ(u->password(), c.password ? std::optional<std::string>(c.password) : std::nullopt);
  EXPECT_EQ(u->host(), c.host);
  EXPECT_EQ(u->port, c.port < 0 ? std::nullopt : std::optional<std::int64_t>(c.port));
  EXPECT_EQ(u->path(), c.path);
  EXPECT_EQ(u->query(), c.query ? std::optional<std::string>(c.query) : std::nullopt);
  EXPECT_EQ(u->fragment(), c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlParse, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UrlParse, Refusals) {
  struct {
    const char* input;
    const char* why;
  } cases[] = {
      {"example.com", "missing scheme"},
      {":x", "missing scheme"},
      {"1http://x", "invalid scheme"},
      {"http://[::1", "unclosed [ in host"},
      {"http://[::1]x", "unexpected text after ]"},
      {"http://host:8a/", "port is not a number"},
      {"http://host:99999999999999999999/", "port out of range"},
      {"socks5://us@er:pa:ssocks5://x", "invalid host"},  // a colon inside a name is no host
  };
  for (auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parseURL(c.input, {}, &error)) << c.input;
    EXPECT_EQ(error, c.why) << c.input;
  }
}

TEST(UrlParse, LargePortIsReportedNotWrapped) {
  auto u = parseURL("vless://id@host:70000");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port, 70000);  // range checks belong to the caller
}

TEST(UrlQuery, PlusDuplicatesAndEscapes) {
  auto u = parseURL("x://h/?a=1+2&b=%2B&a=3&&flag&c=x%3Dy&e=");
  ASSERT_TRUE(u);
  auto items = u->queryItems();
  std::vector<URLQueryItem> expected = {
      {"a", "1+2"}, {"b", "+"}, {"a", "3"}, {"flag", std::nullopt}, {"c", "x=y"}, {"e", ""}};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(u->queryValue("a"), "1+2");  // first of the duplicates
  EXPECT_EQ(u->queryValue("a", true), "1 2");
  EXPECT_EQ(u->queryValue("flag"), "");
  EXPECT_EQ(u->queryValue("missing"), std::nullopt);
}

TEST(PercentCoding, StrictAndLenient) {
  EXPECT_EQ(percentDecode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percentDecode("100%"), std::nullopt);
  EXPECT_EQ(percentDecode("%zz"), std::nullopt);
  EXPECT_EQ(percentDecode("%FF"), std::nullopt);  // not UTF-8
  EXPECT_EQ(percentDecodeLenient("100%"), "100%");
  EXPECT_EQ(percentDecodeLenient("%zz%41"), "%zzA");
  EXPECT_EQ(percentEncode("a b/c~", "/"), "a%20b/c~");
}

TEST(UrlParse, ReassemblesWhatItParsed) {
  for (const char* s : {"trojan://pw@[2001:db8::1]:443?sni=a#N", "http://u:p@h:8080/x%20y?q=1#f", "mailto:a@b"}) {
    auto u = parseURL(s);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), s);
  }
}

TEST(Literals, IPv4AndIPv6) {
  EXPECT_TRUE(isIPv4Literal("192.168.1.1"));
  EXPECT_FALSE(isIPv4Literal("192.168.1"));
  EXPECT_FALSE(isIPv4Literal("example.com"));
  EXPECT_TRUE(isIPv6Literal("fe80::1%eth0"));
  EXPECT_FALSE(isIPv6Literal("fe80::1%"));
  EXPECT_FALSE(isIPv6Literal("2001:db8:"));
  EXPECT_FALSE(isIPv6Literal(std::string_view("db8::\0\0", 7)));  // no NUL hides a tail
  EXPECT_FALSE(isIPv4Literal(std::string_view("1.2.3.4\0x", 9)));
  EXPECT_FALSE(isIPv6Literal("fe80::1%eth0]"));
}

TEST(Literals, BracketedHosts) {
  struct Case {
    std::string_view host, shown;
  };
  const Case cases[] = {
      {"example.com", "example.com"}, {"192.0.2.1", "192.0.2.1"},   {"2001:db8::1", "[2001:db8::1]"},
      {"fe80::1%eth0", "[fe80::1%eth0]"}, {"[::1]", "[::1]"},        {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bracketedHost(c.host), c.shown) << c.host;
}

}  // namespace
}  // namespace vindle
