#include "profiles/format_sniffer.h"

#include <gtest/gtest.h>

namespace vindle::profiles {
namespace {

TEST(FormatSniffer, Sniff) {
  struct Row {
    const char* name;
    std::string text;
    SourceFormat expected;
  };
  const Row rows[] = {
      {"empty", "", SourceFormat::unknown},
      {"blank lines", " \n\r\n \t", SourceFormat::unknown},
      {"empty JSON object", "{}", SourceFormat::unknown},
      {"outbounds null", R"({"outbounds": null})", SourceFormat::singbox},
      {"JSON with proxies", R"({"proxies": []})", SourceFormat::clash},
      {"clash YAML", "proxies:\n  - {name: a}\n", SourceFormat::clash},
      {"clash YAML with CRLF", "proxies:\r\n  - {name: a}\r\n", SourceFormat::clash},
      {"two YAML documents are not clash", "proxies: []\n---\nrules: []\n", SourceFormat::unknown},
      {"a scalar root", "proxies\n", SourceFormat::unknown},
      {"General beats links", "ss://YWVzLTI1Ni1nY206cA@h:1#a\n[general]\n", SourceFormat::surgeINI},
      {"Proxy Group section", "x = 1\n  [Proxy Group]  \n", SourceFormat::surgeINI},
      {"WireGuard after comments", "# c\n; d\n[Interface]\nPrivateKey = k\n", SourceFormat::wireguardConf},
      {"WireGuard interface not first", "[Peer]\n[Interface]\n", SourceFormat::unknown},
      {"upper-case scheme on the third line", "x\ny\nSS://abc\n", SourceFormat::uriList},
      {"unknown scheme", "foo://abc\n", SourceFormat::unknown},
      {"links with CRLF", "vmess://abc\r\ntrojan://p@h:1\r\n", SourceFormat::uriList},
      // "vmess://abc\nss://x" in URL-safe base64 without padding, split over lines.
      {"base64 list", "dm1lc3M6Ly9hYmMKc3M6\nLy94", SourceFormat::base64URIList},
      {"base64 of other text", "aGVsbG8gd29ybGQ", SourceFormat::unknown},
      {"invalid UTF-8", std::string("proxies: \xff\n"), SourceFormat::unknown},
      // Mapping forms without ": " that the shortcut past the YAML reader
      // must still read.
      {"a key at the very end", "rules:", SourceFormat::clash},
      {"a value after a tab", "proxies:\t[]", SourceFormat::clash},
      {"an explicit key", "? proxies\n", SourceFormat::clash},
      {"a flow mapping of keys", "{proxies, rules}", SourceFormat::clash},
      {"a tagged flow mapping", "!!map {rules: }", SourceFormat::clash},
      {"a key before NEL", "sub-rules:\u0085  []", SourceFormat::clash},
      {"links are no mapping", "ss://YWVzOnA@h:1#a?b\nvmess://abc\n", SourceFormat::uriList},
      // Every scheme the link reader reads a server from makes a link list,
      // its aliases too; a subscription scheme does not.
      {"alias schemes", "wg://h?privateKey=k\nanyconnect://u@vpn.example\n", SourceFormat::uriList},
      {"an OpenConnect link", "openconnect://u@vpn.example\n", SourceFormat::uriList},
      {"a subscription scheme", "sub://abc\n", SourceFormat::unknown},
      {"a scheme far into the line", "name: x  value: ss://abc\n", SourceFormat::unknown},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ConfigSourceSniffer::sniff(r.text), r.expected);
  }
}

TEST(FormatSniffer, InputKind) {
  struct Row {
    const char* text;
    InputKind expected;
  };
  const Row rows[] = {
      {"", InputKind::unusable},
      {"ss://YWVzOnA@h:1", InputKind::link},
      {"ss://a\nss://b", InputKind::document},
      {"https://example.com/a b", InputKind::unusable},
      {"dm1lc3M6Ly9hYmMKc3M6Ly94", InputKind::document},
      {"word", InputKind::unusable},
      {"{proxies: []}", InputKind::document},
      {"https://example.com/sub", InputKind::link},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ConfigSourceSniffer::inputKind(r.text), r.expected);
  }
}

TEST(FormatSniffer, URIListText) {
  EXPECT_EQ(ConfigSourceSniffer::uriListText("\nss://a\n\n", SourceFormat::uriList), "\nss://a\n\n");
  EXPECT_EQ(ConfigSourceSniffer::uriListText("dm1lc3M6Ly9hYmMKc3M6Ly94", SourceFormat::base64URIList),
            "vmess://abc\nss://x");
  EXPECT_EQ(ConfigSourceSniffer::uriListText("/w", SourceFormat::base64URIList), std::nullopt);
  EXPECT_EQ(ConfigSourceSniffer::uriListText("x", SourceFormat::clash), std::nullopt);
  // The sniff hands over the list it decoded, and only for a base64 list.
  for (std::string_view text : {"dm1lc3M6Ly9hYmMKc3M6\nLy94\n", "vmess://abc\n", "proxies: []\n", "aGVsbG8gd29ybGQ"}) {
    auto sniffed = ConfigSourceSniffer::sniffDecoding(text);
    EXPECT_EQ(sniffed.format, ConfigSourceSniffer::sniff(text)) << text;
    EXPECT_EQ(sniffed.decodedLinks, sniffed.format == SourceFormat::base64URIList
                                        ? ConfigSourceSniffer::uriListText(text, sniffed.format)
                                        : std::nullopt)
        << text;
  }
  EXPECT_EQ(sourceFormatFromRawValue("base64URIList"), SourceFormat::base64URIList);
  EXPECT_EQ(sourceFormatFromRawValue("Clash"), std::nullopt);
}

}  // namespace
}  // namespace vindle::profiles
