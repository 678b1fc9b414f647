// The local proxy against real tools: curl as the client, nginx as the
// origin, both on loopback and started by the test.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain/dialer.h"
#include "common/log.h"
#include "testing/child_process.h"
#include "testing/hex.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "testing/services.h"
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
    engine_ = vc_engine_new_in(vc::testing::test_services());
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
    engine_ = vc_engine_new_in(vc::testing::test_services());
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

// Relay chains through real Shadowsocks servers: each hop's server is told
// the next hop's address, and only the last one reaches the origin.
class RelayInterop : public Interop {
 protected:
  void SetUp() override {
    Interop::SetUp();
    if (IsSkipped()) return;
    if (!executable("/usr/bin/ss-server")) GTEST_SKIP() << "shadowsocks-libev is needed (scripts/install-deps.sh installs it)";
  }
  // A verbose ss-server on loopback; its log names every address it connects to.
  int start_ss(ChildProcess& ss, const std::string& name) {
    int port = free_port();
    EXPECT_TRUE(ss.start({"/usr/bin/ss-server", "-v", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "pw-" + name,
                          "-m", "chacha20-ietf-poly1305"},
                         ChildProcess::Options{.output = dir_ + "/" + name + ".log", .truncate_output = true}));
    int probe = connect_loopback(port);
    EXPECT_GE(probe, 0);
    if (probe >= 0) ::close(probe);
    return port;
  }
  static std::string ss_outbound(const std::string& tag, int port, const std::string& extra = "") {
    return R"({"tag":")" + tag + R"(","type":"shadowsocks","server":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"method":"chacha20-ietf-poly1305","password":"pw-)" + tag + "\"" + extra + "}";
  }
  // Restarts the engine with these outbounds and the relay "chain" of `hops`
  // as the outbound every flow takes.
  void start_relay(const std::string& outbounds, const std::string& hops) {
    vc_engine_free(engine_);
    log_.clear();
    proxy_port_ = free_port();
    engine_ = vc_engine_new_in(vc::testing::test_services());
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbounds":[)" + outbounds + R"(,{"tag":"chain","type":"relay","relayHops":)" + hops +
                      R"(}],"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"chain"}]},)" +
                      R"("localProxy":{"port":)" + std::to_string(proxy_port_) + "}}";
    ASSERT_EQ(vc_engine_start(engine_, tun_[0], doc.c_str()), 0);
    int p = connect_loopback(proxy_port_);
    ASSERT_GE(p, 0);
    ::close(p);
  }
  std::string fetch(std::string* body) {
    return curl("socks5h://127.0.0.1:" + std::to_string(proxy_port_),
                "http://127.0.0.1:" + std::to_string(origin_port_) + "/blob.bin", body);
  }
  std::string log_of(const std::string& name) { return read_file(dir_ + "/" + name + ".log"); }
};

std::string descriptor_list() {
  std::string out;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256] = "";
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0) out += std::string(e->d_name) + "=" + std::string(target, static_cast<size_t>(n)) + " ";
    }
    closedir(d);
  }
  return out;
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Waits until the process holds at most `count` descriptors again (the
// engine closes a refused flow's parts on its own loop; one the count was
// taken with may still have been closing then).
bool descriptors_back_to(size_t count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (open_descriptors() <= count) return true;
    usleep(10000);
  }
  return open_descriptors() <= count;
}

TEST_F(RelayInterop, TwoAndThreeHopChainsCarryTheFileAndOnlyTheLastHopReachesTheOrigin) {
  ChildProcess front, middle, exit_server;
  int front_port = start_ss(front, "front");
  int middle_port = start_ss(middle, "middle");
  int exit_port = start_ss(exit_server, "exit");
  const std::string origin = "127.0.0.1:" + std::to_string(origin_port_);
  struct Case {
    const char* name;
    const char* hops;
    const char* line;
  } cases[] = {
      {"two hops", R"(["front","exit"])", "[RELAY] building 2-hop chain (head='front')"},
      {"three hops", R"(["front","middle","exit"])", "[RELAY] building 3-hop chain (head='front')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_relay(ss_outbound("front", front_port) + "," + ss_outbound("middle", middle_port) + "," +
                    ss_outbound("exit", exit_port),
                c.hops);
    std::string got;
    EXPECT_EQ(fetch(&got), "200");
    EXPECT_EQ(sha256_of(got), sha256_of(body_));
    EXPECT_TRUE(log_.contains(c.line));
  }
  // Each server was asked for the next hop only; the exit alone for the origin.
  EXPECT_NE(log_of("front").find("connect to 127.0.0.1:" + std::to_string(exit_port)), std::string::npos);
  EXPECT_NE(log_of("front").find("connect to 127.0.0.1:" + std::to_string(middle_port)), std::string::npos);
  EXPECT_NE(log_of("middle").find("connect to 127.0.0.1:" + std::to_string(exit_port)), std::string::npos);
  EXPECT_NE(log_of("exit").find("connect to " + origin), std::string::npos);
  EXPECT_EQ(log_of("front").find("connect to " + origin), std::string::npos);
  EXPECT_EQ(log_of("middle").find("connect to " + origin), std::string::npos);
  EXPECT_FALSE(log_.contains("pw-"));
}

// A chain that cannot be built is refused with its reason and leaves no
// descriptor behind; no hop is ever skipped to reach the origin another way.
TEST_F(RelayInterop, RefusedChainsSayWhyAndLeaveNothingOpen) {
  ChildProcess front;
  int front_port = start_ss(front, "front");
  struct Case {
    const char* name;
    std::string later;  // the second hop's outbound
    const char* line;
  } cases[] = {
      {"TLS on a later hop",
       R"({"tag":"exit","type":"trojan","server":"127.0.0.1","port":9,"password":"p","tls":{"server_name":"x.test"}})",
       "[RELAY] hop 'exit' uses TLS — only the first hop may use TLS"},
      {"QUIC protocol in the middle",
       R"({"tag":"exit","type":"hysteria2","server":"127.0.0.1","port":9,"password":"p"})",
       "[RELAY] hop 'exit' protocol can't be an intermediate/exit hop"},
      {"unknown hop tag", "", "[RELAY] hop tag 'exit' did not resolve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_relay(ss_outbound("front", front_port) + (c.later.empty() ? "" : "," + c.later), R"(["front","exit"])");
    std::string got;
    // The first connection makes the parts the engine keeps for all of them.
    EXPECT_NE(fetch(&got), "200");
    EXPECT_TRUE(log_.wait_for(c.line)) << c.line;
    log_.clear();
    size_t before = open_descriptors();
    std::string listed = descriptor_list();
    for (int i = 0; i < 3; ++i) EXPECT_NE(fetch(&got), "200");
    EXPECT_TRUE(log_.wait_for_count(c.line, 3)) << c.line;
    EXPECT_TRUE(descriptors_back_to(before)) << listed << " / " << descriptor_list();
  }
  EXPECT_EQ(log_of("front").find("connect to"), std::string::npos) << log_of("front");
}

// The head's server name that cannot be resolved fails the connection; the
// origin is never reached directly instead.
TEST_F(RelayInterop, UnresolvableHeadServerFailsTheConnection) {
  ChildProcess exit_server;
  int exit_port = start_ss(exit_server, "exit");
  vc::resolver_set_backend(vc::testing::test_services(), [](const std::string&, bool, sockaddr_storage&, sockaddr_storage&, bool&, bool&) {
    return false;
  });
  vc::resolver_clear_cache(vc::testing::test_services());
  std::string front = ss_outbound("front", 8388);
  front.replace(front.find("127.0.0.1"), 9, "front.invalid");
  start_relay(front + "," + ss_outbound("exit", exit_port), R"(["front","exit"])");
  std::string got;
  EXPECT_NE(fetch(&got), "200");
  EXPECT_TRUE(log_.wait_for("resolve failed for front.invalid"));
  size_t before = open_descriptors();
  EXPECT_NE(fetch(&got), "200");
  EXPECT_TRUE(log_.wait_for_count("resolve failed for front.invalid", 2));
  EXPECT_TRUE(descriptors_back_to(before));
  vc::resolver_set_backend(vc::testing::test_services(), nullptr);
  vc::resolver_clear_cache(vc::testing::test_services());
  EXPECT_EQ(log_of("exit").find("connect to"), std::string::npos);
}

}  // namespace
