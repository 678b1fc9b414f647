// The OpenConnect texts: the authentication requests and how the server's
// answers are read, the CONNECT reply headers and CSTP framing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vpn/openconnect/oc_codec.h"

namespace vc::vpn::oc {
namespace {

std::string response(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(OcAuth, DeviceIdIsAVersion4Uuid) {
  uint8_t r[16];
  memset(r, 0xFF, sizeof r);
  EXPECT_EQ(device_id(r), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
}

TEST(OcAuth, FirstRequestIsExact) {
  std::string r = init_request("vpn.example", "DEV");
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config-auth client=\"vpn\" type=\"init\" "
      "aggregate-auth-version=\"2\"><version who=\"vpn\">VindleProxy OpenConnect</version><device-id "
      "computer-name=\"iPhone\" device-type=\"iPhone\" platform-version=\"17.0\" unique-id=\"DEV\"></device-id>"
      "</config-auth>";
  EXPECT_EQ(r,
            "POST / HTTP/1.1\r\nHost: vpn.example\r\nUser-Agent: AnyConnect Apple 4.10.06079\r\nX-CSTP-Version: 1\r\n"
            "X-Transcend-Version: 1\r\nX-Aggregate-Auth: 1\r\nX-AnyConnect-Platform: ios\r\nX-Cisco-No-Cache: 1\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\nContent-Type: application/xml\r\n\r\n" + body);
}

TEST(OcAuth, Decisions) {
  struct Row {
    const char* name;
    const char* body;
    const char* user;
    bool authenticated, send_user, send_password;
    const char* path;
  } rows[] = {
      {"complete needs no credentials", "<config-auth type=\"complete\">", "u", true, false, false, "/auth"},
      {"auth-complete", "<config-auth type=\"auth-complete\">", "u", true, false, false, "/auth"},
      {"success mark", "<config-auth type=\"other\"><auth id=\"success\">", "u", true, false, false, "/auth"},
      {"auth-request ignores the success mark", "<x type=\"auth-request\" id=\"success\">", "u", false, true, true,
       "/auth"},
      {"password field only", "<x type=\"auth-request\"><input name=\"password\"/>", "u", false, false, true,
       "/auth"},
      {"neither field sends both", "<x type=\"auth-request\">", "u", false, true, true, "/auth"},
      {"empty user name is not sent", "<x type=\"auth-request\"><input name=\"username\"/>", "", false, false,
       false, "/auth"},
      {"action replaces the path", "<x type=\"auth-request\"><form action=\"/login\">", "u", false, true, true,
       "/login"},
  };
  for (const Row& row : rows) {
    std::string path = "/auth";
    AuthDecision d = decide(row.body, row.user, "pw", path);
    EXPECT_EQ(d.authenticated, row.authenticated) << row.name;
    EXPECT_EQ(d.send_user, row.send_user) << row.name;
    EXPECT_EQ(d.send_password, row.send_password) << row.name;
    EXPECT_EQ(path, row.path) << row.name;
  }
}

TEST(OcAuth, CookiesAndCredentials) {
  Cookies jar;
  AuthResponse r = read_auth_response(
      response("Set-Cookie: webvpn=abc; path=/\r\nset-cookie: other=1\r\nSet-Cookie: webvpnX=no\r\n", "<x/>"), jar);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<x/>");
  EXPECT_EQ(jar.slot[0], "abc");
  EXPECT_EQ(cookie_header(jar), "webvpn=abc");
  AuthDecision d{false, true, true};
  std::string doc = credentials_document("DEV", "a&b", "p<w", d);
  EXPECT_NE(doc.find("<auth><username>a&amp;b</username><password>p&lt;w</password></auth></config-auth>"),
            std::string::npos);
  std::string req = credentials_request("h", "/login", jar, doc);
  EXPECT_EQ(req.rfind("POST /login HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("\r\nCookie: webvpn=abc\r\n"), std::string::npos);
  // An empty value empties the slot; no Cookie line is sent then.
  read_auth_response(response("Set-Cookie: webvpn=\r\n", ""), jar);
  EXPECT_EQ(credentials_request("h", "/", jar, doc).find("Cookie:"), std::string::npos);
}

TEST(OcAuth, ResponseReading) {
  struct Row {
    const char* name;
    std::string bytes;
    bool complete;
    int status;
    int auth_status;  // what the answer counts as once read
    std::string body;
  } rows[] = {
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", true, 302, 302, ""},
      {"body still missing", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 200, 200, ""},
      {"length cuts the body", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nabc", true, 200, 200, "ab"},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nabc", true, 200, 200, ""},
      {"no length", "HTTP/1.0 200 OK\r\n\r\nabc", true, 200, 200, "abc"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", true,
       200, 200, "abcd"},
      {"chunked, last chunk missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false,
       200, 200, ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, 200, -1, ""},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", true, 200, -1, ""},
      {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", true, -1, -1, ""},
      {"folded field", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", true, -1, -1, ""},
      {"no header end", "HTTP/1.1 200 OK\r\n", false, 200, -1, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, -1, -1, ""},
      {"too short", "HTTP/1.1\r\n", false, -1, -1, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(response_complete(row.bytes), row.complete) << row.name;
    EXPECT_EQ(status_of(row.bytes), row.status) << row.name;
    Cookies jar;
    AuthResponse r = read_auth_response(row.bytes, jar);
    EXPECT_EQ(r.status, row.auth_status) << row.name;
    if (row.complete && r.status > 0) {
      EXPECT_EQ(r.body, row.body) << row.name;
    }
  }
}

TEST(OcAuth, EscapingIsBounded) {
  EXPECT_EQ(xml_escape("&<>\"'", 512), "&amp;&lt;&gt;&quot;&apos;");
  EXPECT_LE(xml_escape(std::string(600, '&'), 512).size(), 512u);
}

TEST(OcConnect, RequestCarriesTheSecretInHex) {
  uint8_t secret[48];
  for (int i = 0; i < 48; ++i) secret[i] = static_cast<uint8_t>(i * 5 + 0xA0);
  std::string r = connect_request("h", Cookies{}, secret);
  EXPECT_EQ(r.rfind("CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\nHost: h\r\n", 0), 0u);
  EXPECT_NE(r.find("\r\nCookie: \r\n"), std::string::npos);
  EXPECT_NE(r.find("X-DTLS-Master-Secret: A0A5AAAFB4"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
}

TEST(OcConnect, ReplyHeaders) {
  TunnelParams p;
  read_connect_headers(
      "HTTP/1.1 200 CONNECTED\r\nX-CSTP-Address: 192.168.99.2\r\nX-CSTP-DNS: 1.1.1.1\r\nX-CSTP-DNS: 1.1.1.2\r\n"
      "X-CSTP-DNS: 1.1.1.3\r\nX-CSTP-DNS: 1.1.1.4\r\nX-CSTP-DNS: 1.1.1.5\r\nx-cstp-mtu: 0\r\n"
      "X-CSTP-Address-IP6: fd00::2/64\r\nX-CSTP-Keepalive: 20\r\nX-CSTP-DPD: 30\r\nX-DTLS-Port: 4443\r\n"
      "X-DTLS-Session-ID: " +
          std::string(64, 'a') +
          "\r\nX-DTLS12-CipherSuite: ECDHE-RSA-AES256-GCM-SHA384:AES128-GCM-SHA256\r\n\r\n",
      p);
  EXPECT_EQ(memcmp(p.ipv4, "\xc0\xa8\x63\x02", 4), 0);
  EXPECT_EQ(memcmp(p.netmask, "\xff\xff\xff\xff", 4), 0) << "no netmask header";
  EXPECT_EQ(p.dns_count, 4);
  EXPECT_EQ(p.dns[3][3], 4);
  EXPECT_EQ(p.mtu, 1399) << "an MTU of 0 is ignored";
  EXPECT_TRUE(p.has_ipv6);
  EXPECT_EQ(p.ipv6[0], 0xfd);
  EXPECT_EQ(p.ipv6[15], 2);
  EXPECT_EQ(p.keepalive, 20);
  EXPECT_EQ(p.dpd, 30);
  EXPECT_EQ(p.dtls_port, 4443);
  EXPECT_EQ(p.session_id_len, 32u);
  EXPECT_EQ(p.cipher, 0xC030);
  TunnelParams odd;
  read_connect_headers(
      "HTTP/1.1 200 OK\r\nX-DTLS-Session-ID: abc\r\nX-DTLS-CipherSuite: NOPE\r\nX-CSTP-MTU: 1200\r\n\r\n", odd);
  EXPECT_EQ(odd.session_id_len, 1u) << "a lone last digit is dropped";
  EXPECT_EQ(odd.cipher, 0);
  EXPECT_EQ(odd.mtu, 1200);
}

struct Recorder final : CstpSink {
  std::vector<std::pair<uint8_t, std::string>> got;
  void on_packet(uint8_t type, const uint8_t* payload, size_t length) override {
    got.emplace_back(type, std::string(reinterpret_cast<const char*>(payload), length));
  }
  bool keep_going() override { return true; }
};

std::string packet(uint8_t type, const std::string& payload) {
  uint8_t h[kCstpHeader];
  cstp_header(h, payload.size(), type);
  return std::string(reinterpret_cast<char*>(h), sizeof h) + payload;
}

TEST(OcCstp, FramingAcrossSplits) {
  std::string stream = packet(kData, "abc") + packet(kKeepalive, "") + packet(kData, std::string(1400, 'x'));
  // Every split point: the bytes before it, then the rest with what was
  // left over.
  for (size_t split = 0; split <= stream.size(); ++split) {
    Recorder r;
    bool bad = true;
    std::string buf = stream.substr(0, split);
    size_t used = cstp_parse(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), r, &bad);
    ASSERT_FALSE(bad);
    buf = buf.substr(used) + stream.substr(split);
    used = cstp_parse(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), r, &bad);
    ASSERT_EQ(used, buf.size()) << split;
    ASSERT_EQ(r.got.size(), 3u) << split;
    EXPECT_EQ(r.got[0].second, "abc");
    EXPECT_EQ(r.got[1].first, kKeepalive);
    EXPECT_EQ(r.got[2].second.size(), 1400u);
  }
  Recorder r;
  bool bad = false;
  std::string junk("XTF\x01\x00\x00\x00\x00", 8);
  cstp_parse(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), r, &bad);
  EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace vc::vpn::oc
