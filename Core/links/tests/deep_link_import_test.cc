#include "links/deep_link_import.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

using Kind = DeepLinkImportRequest::Kind;
using ErrorKind = DeepLinkImportError::Kind;

DeepLinkImportRequest request(const std::string& link) {
  auto result = DeepLinkImportRequest::fromLink(link);
  if (auto* error = std::get_if<DeepLinkImportError>(&result)) {
    ADD_FAILURE() << link << ": refused, kind " << int(error->kind) << " " << error->payload;
    return {};
  }
  return std::get<DeepLinkImportRequest>(result);
}

DeepLinkImportError error(const std::string& link) {
  auto result = DeepLinkImportRequest::fromLink(link);
  if (auto* e = std::get_if<DeepLinkImportError>(&result)) return *e;
  ADD_FAILURE() << link << " was accepted";
  return {};
}

TEST(DeepLinkImport, Subscriptions) {
  auto r = request("vindleproxy://import?URL=HTTPS%3A%2F%2Fsub.example.com%2Fapi%3Ftoken%3Dt&name=Home");
  EXPECT_EQ(r, (DeepLinkImportRequest{"HTTPS://sub.example.com/api?token=t", Kind::subscription, "Home"}));
  EXPECT_FALSE(r.usesPlainHTTP());

  auto plain = request("vindleproxy://import?url=http://sub.example.com/s&type=Subscription");
  EXPECT_EQ(plain.kind, Kind::subscription);
  EXPECT_TRUE(plain.usesPlainHTTP());
  EXPECT_EQ(plain.displayName, std::nullopt);
}

TEST(DeepLinkImport, ShareLinks) {
  auto web = request("vindle://import?url=https%3A%2F%2Fsub.example.com&type=Link");
  EXPECT_EQ(web.kind, Kind::shareLink);
  EXPECT_FALSE(web.usesPlainHTTP());
  EXPECT_FALSE(request("vindle://import?url=http%3A%2F%2Fh.example&type=node").usesPlainHTTP());

  const std::string vmess = "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSIsImlkIjoiaWQiLCJwb3J0IjoiNDQzIn0=";
  auto v = request("vindleproxy://import?url=" + vmess);
  EXPECT_EQ(v, (DeepLinkImportRequest{vmess, Kind::shareLink, std::nullopt}));

  auto ss = request("vindleproxy://import?url=ss%3A%2F%2FYWVzLTEyOC1nY206cHc%3D%40h.example%3A8388%23N&type=links");
  EXPECT_EQ(ss.url, "ss://YWVzLTEyOC1nY206cHc=@h.example:8388#N");
  EXPECT_EQ(ss.kind, Kind::shareLink);

  EXPECT_EQ(request("vindleproxy://import?url=sub%3A%2F%2Fabc").kind, Kind::shareLink);
}

TEST(DeepLinkImport, Refusals) {
  EXPECT_EQ(error("vindleproxy://import?url=vmess%3A%2F%2Fabc&type=sub"), (DeepLinkImportError{ErrorKind::subscriptionRequiresHTTP, {}}));
  EXPECT_EQ(error("vindleproxy://import?url=FTP%3A%2F%2Fftp.example%2Ff"), (DeepLinkImportError{ErrorKind::unsupportedScheme, "ftp"}));
  EXPECT_EQ(error("vindleproxy://import?url=https%3A%2F%2Fh.example&type=Feed"), (DeepLinkImportError{ErrorKind::unknownType, "feed"}));
  EXPECT_EQ(error("vindleproxy://import?url=http%3A%2F%2F%2Fpath").kind, ErrorKind::malformedURL);
  EXPECT_EQ(error("vindleproxy://import?url=http%3Apath").kind, ErrorKind::malformedURL);
  EXPECT_EQ(error("vindleproxy://import?url=https%3A%2F%2Fh.example%2F%FF").kind, ErrorKind::malformedURL);
  EXPECT_EQ(error("vindleproxy://import?url=sub.example.com%2Fpath").kind, ErrorKind::malformedURL);
  EXPECT_EQ(error("vindleproxy://import?url=%20%20&url=https%3A%2F%2Fh.example").kind, ErrorKind::missingURL);
  EXPECT_EQ(error("vindleproxy://import?url").kind, ErrorKind::missingURL);
  EXPECT_EQ(error("vindleproxy://import").kind, ErrorKind::missingURL);
  EXPECT_EQ(error("vindleproxy://import?name=x").kind, ErrorKind::missingURL);
}

TEST(DeepLinkImport, DisplayNameCleaning) {
  // A right-to-left override, a tab and a double blank.
  auto r = request("vindleproxy://import?url=https%3A%2F%2Fh.example&name=%E2%80%AE%09My%20%20Server");
  EXPECT_EQ(r.displayName, "My Server");
  EXPECT_EQ(request("vindleproxy://import?url=https%3A%2F%2Fh.example&name=%20%E2%80%8F%E2%81%A6%20").displayName, std::nullopt);

  EXPECT_EQ(cleanImportDisplayName(std::string(100, 'a')), std::string(64, 'a'));
  EXPECT_EQ(cleanImportDisplayName("a\x01" "b\x7F" "c"), "a b c");
  EXPECT_EQ(cleanImportDisplayName("zero\u200Bwidth"), "zero\u200Bwidth");
  // 64 user-perceived characters, each a flag of two scalars.
  std::string flags;
  for (int i = 0; i < 70; ++i) flags += "\U0001F1EF\U0001F1F5";
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "\U0001F1EF\U0001F1F5";
  EXPECT_EQ(cleanImportDisplayName(flags), expected);
}

}  // namespace
}  // namespace vindle
