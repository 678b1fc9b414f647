// The local proxy against real tools: curl as the client, nginx as the
// origin, both on loopback and started by the test.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "testing/child_process.h"
#include "testing/hex.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

std::string sha256_of(const std::string& data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool executable(const char* path) { return access(path, X_OK) == 0; }

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!executable("/usr/sbin/nginx") || !executable("/usr/bin/curl"))
      GTEST_SKIP() << "nginx and curl are needed (scripts/install-deps.sh installs them)";
    char tmpl[] = "/tmp/vc-interop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/www").c_str(), 0755);
    mkdir((dir_ + "/tmp").c_str(), 0755);
    std::mt19937 rng(20261216);
    body_.resize(3 * 1024 * 1024 + 17);
    for (char& c : body_) c = static_cast<char>(rng());
    std::ofstream(dir_ + "/www/blob.bin", std::ios::binary) << body_;
    origin_port_ = free_port();
    std::ofstream conf(dir_ + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log;\nevents { worker_connections 256; }\n"
         << "http {\n access_log off;\n client_body_temp_path " << dir_ << "/tmp;\n proxy_temp_path " << dir_
         << "/tmp;\n fastcgi_temp_path " << dir_ << "/tmp;\n uwsgi_temp_path " << dir_ << "/tmp;\n scgi_temp_path "
         << dir_ << "/tmp;\n server {\n  listen 127.0.0.1:" << origin_port_ << ";\n  root " << dir_
         << "/www;\n }\n}\n";
    conf.close();
    ASSERT_TRUE(nginx_.start({"/usr/sbin/nginx", "-p", dir_, "-e", dir_ + "/error.log", "-c", dir_ + "/nginx.conf"},
                             ChildProcess::Options{}));
    int probe = connect_loopback(origin_port_);
    ASSERT_GE(probe, 0) << read_file(dir_ + "/error.log");
    ::close(probe);

    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_), 0);
    proxy_port_ = free_port();
    engine_ = vc_engine_new();
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbound":{"type":"direct"},"route":{"rules":[
        {"type":"domainSuffix","value":"blocked.test","action":"REJECT"},{"type":"final","action":"direct"}]},
        "localProxy":{"port":)" + std::to_string(proxy_port_) + "}}";
    ASSERT_EQ(vc_engine_start(engine_, tun_[0], doc.c_str()), 0);
    int p = connect_loopback(proxy_port_);
    ASSERT_GE(p, 0);
    ::close(p);
  }
  void TearDown() override {
    if (engine_ != nullptr) vc_engine_free(engine_);
    vc::set_process_log_sink(nullptr, nullptr);
    if (tun_[0] >= 0) {
      ::close(tun_[0]);
      ::close(tun_[1]);
    }
    nginx_.stop();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // Runs curl through the proxy; returns the HTTP status and fills the body.
  std::string curl(const std::string& proxy, const std::string& url, std::string* body) {
    std::string out = dir_ + "/out.bin";
    unlink(out.c_str());
    std::string cmd = "/usr/bin/curl -s --max-time 30 -o " + out + " -w '%{http_code}' -x " + proxy + " " + url;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return "";
    char code[16] = "";
    size_t n = fread(code, 1, sizeof code - 1, f);
    code[n] = '\0';
    pclose(f);
    *body = read_file(out);
    return code;
  }

  std::string dir_;
  std::string body_;
  int origin_port_ = 0;
  int proxy_port_ = 0;
  ChildProcess nginx_;
  int tun_[2] = {-1, -1};
  vc_engine_t* engine_ = nullptr;
  LogCapture log_;
};

TEST_F(Interop, CurlThroughSocksAndHttpProxyGetsTheFileIntact) {
  const std::string want = sha256_of(body_);
  const std::string origin = "127.0.0.1:" + std::to_string(origin_port_);
  struct {
    const char* name;
    std::string proxy;
    std::string url;
  } kCases[] = {
      {"socks5h", "socks5h://127.0.0.1:" + std::to_string(proxy_port_), "http://" + origin + "/blob.bin"},
      {"socks5h_by_name", "socks5h://127.0.0.1:" + std::to_string(proxy_port_),
       "http://localhost:" + std::to_string(origin_port_) + "/blob.bin"},
      {"socks5", "socks5://127.0.0.1:" + std::to_string(proxy_port_), "http://" + origin + "/blob.bin"},
      {"http_plain", "http://127.0.0.1:" + std::to_string(proxy_port_), "http://" + origin + "/blob.bin"},
      {"http_connect", "http://127.0.0.1:" + std::to_string(proxy_port_) + " -p", "http://" + origin + "/blob.bin"},
  };
  for (const auto& c : kCases) {
    std::string got;
    EXPECT_EQ(curl(c.proxy, c.url, &got), "200") << c.name;
    EXPECT_EQ(sha256_of(got), want) << c.name;
  }
  std::string got;
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(proxy_port_), "http://" + origin + "/missing", &got), "404");
}

TEST_F(Interop, RejectedDomainGetsSocksReplyNotAllowed) {
  int fd = connect_loopback(proxy_port_);
  ASSERT_TRUE(send_text(fd, std::string("\x05\x01\x00", 3)));
  ASSERT_EQ(read_n(fd, 2), std::string("\x05\x00", 2));
  std::string host = "ads.blocked.test";
  std::string req("\x05\x01\x00\x03", 4);
  req += static_cast<char>(host.size());
  req += host + std::string("\x01\xbb", 2);
  ASSERT_TRUE(send_text(fd, req));
  std::string reply = read_n(fd, 10);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x02", 2));
  ::close(fd);
  std::string body;
  EXPECT_NE(curl("socks5h://127.0.0.1:" + std::to_string(proxy_port_), "http://x.blocked.test/", &body), "200");
}

// Silent clients hold no one else out: beside 200 of them curl is served,
// and they are closed (the oldest make room for newcomers of their address,
// the rest go at their first-byte deadline).
TEST_F(Interop, SilentClientsDoNotLockOutOthersAndAreClosed) {
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_loopback(proxy_port_, 20000);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  std::string body;
  EXPECT_EQ(curl("socks5h://127.0.0.1:" + std::to_string(proxy_port_),
                 "http://127.0.0.1:" + std::to_string(origin_port_) + "/blob.bin", &body),
            "200");
  bool eof = false;
  read_all(held.front(), &eof);
  EXPECT_TRUE(eof);
  for (int fd : held) ::close(fd);
}

}  // namespace

namespace {

// Shadowsocks through the kcptun plugin: the engine's KCPTUN tunnel reaches
// the kcptun server, which relays to ss-server, which fetches from nginx. A
// kcptun server left with its defaults compresses and speaks smux v1, which
// the engine cannot: plugin options that do not say "nocomp" stop every
// tunnel at its start, naming the server options to set, instead of a silent
// hang.
TEST_F(Interop, CurlThroughShadowsocksOverKcptunGetsTheFileIntact) {
  if (!executable("/usr/bin/kcptun-server") || !executable("/usr/bin/ss-server"))
    GTEST_SKIP() << "kcptun and shadowsocks-libev are needed (scripts/install-deps.sh installs them)";
  int ss_port = free_port();
  ChildProcess ss;
  ASSERT_TRUE(ss.start({"/usr/bin/ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k", "pw", "-m",
                        "aes-128-gcm"},
                       ChildProcess::Options{.output = dir_ + "/ss.log"}));
  int probe = connect_loopback(ss_port);
  ASSERT_GE(probe, 0);
  ::close(probe);
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    const char* plugin_param;
    bool works;
    const char* expected_log;
  } cases[] = {
      {"matching options", {"--nocomp", "--smuxver", "2"}, R"({"key":"kk","crypt":"aes","mode":"fast2","nocomp":true,"smuxver":2})",
       true, "[KCPTUN] new session"},
      {"server defaults, no nocomp", {}, R"({"key":"kk"})", false,
       "the plugin options lack nocomp: this client does not compress, and kcptun-server compresses unless told not "
       "to; start it with --nocomp --smuxver 2 and add nocomp to the plugin options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t kcp_port = 0;
    ::close(bind_loopback(SOCK_DGRAM, &kcp_port));
    std::vector<std::string> args{"/usr/bin/kcptun-server", "-l", "127.0.0.1:" + std::to_string(kcp_port), "-t",
                                  "127.0.0.1:" + std::to_string(ss_port), "--key", "kk", "--crypt", "aes", "--quiet"};
    args.insert(args.end(), c.server_options.begin(), c.server_options.end());
    ChildProcess kcptun;
    ASSERT_TRUE(kcptun.start(args, ChildProcess::Options{.output = dir_ + "/kcptun.log"}));
    vc_engine_free(engine_);
    log_.clear();
    proxy_port_ = free_port();
    engine_ = vc_engine_new();
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":)" + std::to_string(kcp_port) +
                      R"(,"method":"aes-128-gcm","password":"pw","plugin":"kcptun","pluginParam":)" +
                      c.plugin_param + R"(},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":)" +
                      std::to_string(proxy_port_) + "}}";
    ASSERT_EQ(vc_engine_start(engine_, tun_[0], doc.c_str()), 0);
    int p = connect_loopback(proxy_port_);
    ASSERT_GE(p, 0);
    ::close(p);
    std::string got;
    std::string code = curl("socks5h://127.0.0.1:" + std::to_string(proxy_port_),
                            "http://127.0.0.1:" + std::to_string(origin_port_) + "/blob.bin", &got);
    EXPECT_EQ(code == "200", c.works) << code;
    if (c.works) {
      EXPECT_EQ(sha256_of(got), sha256_of(body_));
    }
    EXPECT_TRUE(log_.wait_for(c.expected_log));
    EXPECT_EQ(log_.contains("[KCPTUN] new session"), c.works);
    EXPECT_FALSE(log_.contains("kk"));
  }
}

}  // namespace
