#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/answers.h"
#include "lan/share_stores.h"
#include "lan/shown_address.h"
#include "storage/config_repository.h"
#include "storage_fixture.h"
#include "support/json.h"

namespace {

using vindle::lan::answerCertificate;
using vindle::lan::answerLogExport;

std::string statusOf(const std::string& reply) { return reply.substr(9, reply.find("\r\n") - 9); }
std::string bodyOf(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

vindle::lan::CertificateSource certificates(bool works) {
  vindle::lan::CertificateSource source;
  source.certificateDER = [works]() -> std::optional<std::string> {
    if (!works) return std::nullopt;
    return std::string("\x30\x82\x01\x00", 4);
  };
  source.profile = [works]() -> std::optional<std::string> {
    if (!works) return std::nullopt;
    return std::string("<?xml version=\"1.0\"?><plist/>");
  };
  return source;
}

TEST(CertificateAnswerTest, PathsAreComparedExactly) {
  struct Row {
    const char* path;
    bool works;
    const char* status;
    const char* type;
  };
  for (const Row& r : std::vector<Row>{
           {"/", true, "200 OK", "text/html; charset=utf-8"},
           {"/index.html", true, "200 OK", "text/html; charset=utf-8"},
           {"/index.html?x=1", true, "404 Not Found", "text/plain"},
           {"/ca.cer", true, "200 OK", "application/x-x509-ca-cert"},
           {"/CA.CER", true, "404 Not Found", "text/plain"},
           {"/ca.mobileconfig", true, "200 OK", "application/x-apple-aspen-config"},
           {"/ca.cer", false, "500 Internal Server Error", "text/plain"},
           {"/ca.key", true, "404 Not Found", "text/plain"},
           {"/x", true, "404 Not Found", "text/plain"},
       }) {
    SCOPED_TRACE(r.path);
    std::string reply = answerCertificate(r.path, certificates(r.works));
    EXPECT_EQ(statusOf(reply), r.status);
    EXPECT_NE(reply.find(std::string("Content-Type: ") + r.type + "\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Cache-Control: no-store\r\n"), std::string::npos);
  }
  std::string missing = answerCertificate("/x", certificates(true));
  EXPECT_EQ(bodyOf(missing), "Not found");
  EXPECT_NE(missing.find("Content-Length: 9\r\n"), std::string::npos);
  std::string der = answerCertificate("/ca.cer", certificates(true));
  EXPECT_EQ(bodyOf(der), std::string("\x30\x82\x01\x00", 4));
  EXPECT_NE(der.find("filename=\"VindleProxy-Root-CA.cer\""), std::string::npos);
}

TEST(LogExportAnswerTest, EverythingNeedsTheToken) {
  vindle::lan::ExportSource source;
  source.token = "0123456789abcdef0123456789abcdef";
  source.log = [] { return std::string("line one\nline two\n"); };
  source.servers = [] { return std::pair<std::string, std::size_t>("[]", 0); };
  const std::string t = "/" + source.token;
  struct Row {
    std::string path;
    const char* status;
    const char* body;
  };
  for (const Row& r : std::vector<Row>{
           {"/", "404 Not Found", "Not found"},
           {"/logs.txt", "404 Not Found", "Not found"},
           {"/servers.json", "404 Not Found", "Not found"},
           {t, "404 Not Found", "Not found"},
           {t + "/", "200 OK", "<!DOCTYPE html>"},
           {t + "/index.html", "200 OK", "<!DOCTYPE html>"},
           {t + "/logs.txt", "200 OK", "line one\nline two\n"},
           {t + "/servers.json", "200 OK", "[]"},
           {t + "/LOGS.TXT", "404 Not Found", "Not found"},
           {t + "/logs.txt?x", "404 Not Found", "Not found"},
           {"/0123456789abcdef0123456789abcdee/logs.txt", "404 Not Found", "Not found"},
           {"/0123456789ABCDEF0123456789ABCDEF/logs.txt", "404 Not Found", "Not found"},
       }) {
    SCOPED_TRACE(r.path);
    std::string reply = answerLogExport(r.path, source);
    EXPECT_EQ(statusOf(reply), r.status);
    EXPECT_EQ(bodyOf(reply).substr(0, std::string(r.body).size()), r.body);
  }
  std::string page = bodyOf(answerLogExport(t + "/", source));
  EXPECT_NE(page.find("Download Logs (18 bytes)"), std::string::npos);
  EXPECT_NE(page.find("Download Servers (0)"), std::string::npos);
  EXPECT_NE(page.find("no passwords, keys or tokens"), std::string::npos);
  EXPECT_NE(answerLogExport(t + "/servers.json", source).find("Content-Length: 2\r\n"), std::string::npos);
  source.token.clear();
  EXPECT_EQ(statusOf(answerLogExport("//logs.txt", source)), "404 Not Found") << "a stopped server has no token";
}

TEST(LogExportAnswerTest, TokensAreRandomHex) {
  std::string a = vindle::lan::randomExportToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, vindle::lan::randomExportToken());
}

TEST(ExportableServersTest, NoSecretLeavesTheComputer) {
  vindle::ProxyServer ss;
  ss.name = "Frankfurt";
  ss.host = "203.0.113.7";
  ss.port = 8388;
  ss.password = "pw-SECRET-1";
  ss.method = "aes-256-gcm";
  ss.pluginOptions = std::map<std::string, std::string>{{"raw", "obfs=http;token=SECRET-2"}, {"token", "SECRET-3"}};
  ss.subscriptionURL = "https://example.com/sub?token=SECRET-4";
  vindle::ProxyServer vmess;
  vmess.type = vindle::ProxyProtocol::vmess;
  vmess.name = "Tokyo";
  vmess.uuid = "SECRET-5";
  vindle::ProxyServer wg;
  wg.type = vindle::ProxyProtocol::wireguard;
  wg.name = "Home";
  wg.uuid = "SECRET-6";
  wg.wgPresharedKey = "SECRET-7";
  vindle::ProxyServer group;
  group.name = "Relay";
  group.members = std::vector<vindle::ProxyServer>{ss, vmess};
  auto [json, count] = vindle::lan::exportableServers({ss, vmess, wg, group});
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(json.find("SECRET"), std::string::npos) << json;
  auto parsed = vindle::parseJSON(json);
  ASSERT_TRUE(parsed && parsed->is_array());
  EXPECT_EQ(parsed->size(), 4u);
  EXPECT_EQ((*parsed)[0]["host"], "203.0.113.7");
  EXPECT_EQ(vindle::lan::exportableServers({}).first, "[]");
}

TEST(ShownAddressTest, TheDefaultRouteInterfaceElseLoopback) {
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth1\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  EXPECT_EQ(vindle::lan::defaultRouteInterface(route), "eth0");
  EXPECT_EQ(vindle::lan::defaultRouteInterface("Iface\tDestination\n"), "");
  std::vector<std::pair<std::string, std::string>> addresses{{"eth1", "192.168.2.5"}, {"eth0", "10.1.2.3"}};
  EXPECT_EQ(vindle::lan::shownHost("eth0", addresses), "10.1.2.3");
  EXPECT_EQ(vindle::lan::shownHost("", addresses), "127.0.0.1");
  EXPECT_EQ(vindle::lan::shownHost("wlan0", addresses), "127.0.0.1");
}

// The terminal program's Wi-Fi upload stores what it receives at once (the
// desktop program asks first): scripts it would fetch from the internet
// arrive off, as from any file from outside.
class UploadedProfileTest : public vindle::storage::testing::SuiteStoreTest {};

TEST_F(UploadedProfileTest, RemoteScriptsArriveOff) {
  vindle::storage::ConfigRepository configs(*store);
  ASSERT_TRUE(vindle::lan::importUploadedProfile(
      configs, "[Rule]\nDOMAIN,ads.example,REJECT\n[Script]\n"
               "remote = type=http-response,pattern=^https://a.example,script-path=https://scripts.example/x.js\n"
               "loud = type=http-response,pattern=^https://c.example,script-path=HTTP://scripts.example/y.js\n"
               "local = type=http-request,pattern=^https://b.example,script-path=local.js\n"));
  auto entries = configs.entries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].configuration.filters.size(), 3u);
  for (const auto& filter : entries[0].configuration.filters) {
    EXPECT_EQ(filter.enabled, filter.scriptPath == "local.js") << filter.scriptPath;
  }
}

}  // namespace
