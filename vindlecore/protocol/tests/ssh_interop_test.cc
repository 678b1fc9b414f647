// The SSH client against OpenSSH's sshd on loopback. sshd runs in a mount
// namespace of its own where private copies of /etc/passwd and /etc/shadow
// hold a throw-away user, so the machine's user database is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "protocol/ssh.h"
#include "stream/socket_layers.h"
#include "testing/child_process.h"
#include "testing/digest.h"
#include "testing/log_capture.h"
#include "testing/memory_layer.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

constexpr const char* kPassword = "Correct-Horse-7731";

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
  pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sshd with a temporary host key and user, in its own mount namespace.
class Sshd {
 public:
  Sshd() {
    char tmpl[] = "/tmp/vc-sshd-XXXXXX";
    // Without its own folder (a full disk) nothing is written: the paths
    // below would otherwise land in the root directory.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    user_ = "vcssh" + std::to_string(::getpid() % 100000);
    std::string hash = run(std::string("openssl passwd -6 -salt vcsalt ") + kPassword);
    ::mkdir((dir_ + "/etc").c_str(), 0755);
    ::mkdir((dir_ + "/etc-work").c_str(), 0755);
    std::ofstream(dir_ + "/etc/passwd") << slurp("/etc/passwd") << user_ << ":x:47231:65534::" << dir_ << ":/bin/sh\n";
    std::ofstream(dir_ + "/etc/shadow") << slurp("/etc/shadow") << user_ << ":" << hash << ":19000:0:99999:7:::\n";
    ::chmod((dir_ + "/etc/shadow").c_str(), 0640);
    std::ofstream(dir_ + "/sshd_config") << "ListenAddress 127.0.0.1\nPasswordAuthentication yes\n"
                                          << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nUsePAM no\n"
                                          << "AllowTcpForwarding yes\nPermitRootLogin no\nStrictModes no\n"
                                          << "PidFile none\nLogLevel VERBOSE\nAuthorizedKeysFile " << dir_ << "/authorized_keys\n";
    port_ = free_port();
  }
  ~Sshd() {
    process_.stop();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // A fresh host key under the name; its SHA-256 fingerprint ("SHA256:...").
  std::string make_key(const std::string& name) {
    std::string path = dir_ + "/" + name;
    run("ssh-keygen -q -t ed25519 -N '' -C vc -f " + path);
    std::istringstream words(run("ssh-keygen -l -E sha256 -f " + path + ".pub"));
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
  }

  // A client key the user may log in with (when `authorized`); its private
  // key text.
  std::string make_client_key(const std::string& name, const std::string& passphrase, bool authorized) {
    std::string path = dir_ + "/" + name;
    run("ssh-keygen -q -t ed25519 -N '" + passphrase + "' -C vc -f " + path);
    if (authorized) std::ofstream(dir_ + "/authorized_keys", std::ios::app) << slurp(path + ".pub");
    return slurp(path);
  }

  bool start(const std::string& key_name) {
    if (dir_.empty()) return false;
    process_.stop();
    // The account files reach sshd through an overlay on the whole of /etc
    // (the shared script says why not binds over the files).
    std::string script = std::string("sh '") + VINDLE_ETC_OVERLAY_SCRIPT + "' " + dir_ + "/etc " + dir_ +
                         "/etc-work && mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec "
                         "/usr/sbin/sshd -D -e -f " + dir_ + "/sshd_config -p " + std::to_string(port_) + " -h " +
                         dir_ + "/" + key_name;
    if (!process_.start({"unshare", "-m", "--propagation", "private", "sh", "-c", script},
                        ChildProcess::Options{.output = log_path(), .stdin_from_null = true}))
      return false;
    int fd = connect_loopback(port_);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  std::string log() const { return slurp(log_path()); }
  std::string log_path() const { return dir_ + "/sshd.log"; }
  const std::string& user() const { return user_; }
  const std::string& dir() const { return dir_; }
  uint16_t port() const { return port_; }

 private:
  std::string dir_, user_;
  uint16_t port_ = 0;
  ChildProcess process_;
};

// Sends `data` on every stream and reads each echo back until complete, an
// end or the deadline; returns what came back per stream.
std::vector<std::string> exchange(const std::vector<vc_stream_t*>& streams, int fd, const std::string& data,
                                  std::chrono::seconds limit) {
  std::vector<std::string> back(streams.size());
  std::vector<size_t> sent(streams.size(), 0);
  std::vector<bool> ended(streams.size(), false);
  uint8_t buf[65536];
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    bool done = true;
    for (size_t i = 0; i < streams.size(); ++i) {
      vc_stream_t* s = streams[i];
      if (ended[i]) continue;
      while (sent[i] < data.size()) {
        ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(data.data()) + sent[i],
                             std::min<size_t>(65536, data.size() - sent[i]));
        if (n < 0) ended[i] = true;
        if (n <= 0) break;
        sent[i] += static_cast<size_t>(n);
      }
      ssize_t r;
      while (!ended[i] && (r = s->read(s, buf, sizeof buf)) != 0) {
        if (r < 0) ended[i] = true;
        else back[i].append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
      }
      if (!ended[i] && back[i].size() < data.size()) done = false;
    }
    if (done) break;
  }
  return back;
}

class SshInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "openssh-server is needed (scripts/install-deps.sh)";
    fingerprint_ = sshd_.make_key("hostkey");
    other_fingerprint_ = sshd_.make_key("otherkey");
    ASSERT_EQ(fingerprint_.rfind("SHA256:", 0), 0u);
    ASSERT_TRUE(sshd_.start("hostkey")) << sshd_.log();
    known_.set_path((sshd_.dir() + "/client/known_hosts").c_str());
  }

  vc_ssh_settings_t settings(const char* password, const std::string& pin, bool tofu) {
    pin_ = pin;
    password_ = password;
    return vc_ssh_settings_t{"127.0.0.1", sshd_.port(), sshd_.user().c_str(), password_.c_str(), pin_.c_str(),
                             tofu ? 1 : 0};
  }
  vc_target_t echo_target() {
    vc_target_t t{};
    vc::make_target("127.0.0.1", static_cast<uint16_t>(echo_.port()), false, t);
    return t;
  }
  // One channel on a new session; runs a short exchange; what came back.
  std::string try_session(const vc_ssh_settings_t& s) {
    int fd = connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, sshd_.port());
    vc_stream_t* c = vc::ssh::open(&pool_, vc_tcp_sock_stream_new(fd), fd, &s);
    if (c == nullptr) return "no stream";
    vc_target_t t = echo_target();
    vc_ssh_set_target(c, &t);
    std::string back = exchange({c}, fd, "ping", std::chrono::seconds(15))[0];
    c->close(c);
    return back;
  }

  Sshd sshd_;
  vc::ssh::KnownHosts known_;
  vc::ssh::Pool pool_{&known_};
  ScriptedServer echo_{echo_until_end, ScriptedServer::Options{0}};
  std::string fingerprint_, other_fingerprint_, pin_, password_;
  CapturedLog log_;
};

TEST_F(SshInterop, PinnedKeyEchoesOneMebibyteAndEightChannelsShareTheSession) {
  vc_ssh_settings_t s = settings(kPassword, fingerprint_, false);
  int fd = connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, sshd_.port());
  vc_stream_t* first = vc::ssh::open(&pool_, vc_tcp_sock_stream_new(fd), fd, &s);
  ASSERT_NE(first, nullptr);
  vc_target_t t = echo_target();
  vc_ssh_set_target(first, &t);
  std::mt19937 rng(5);
  std::string data(1u << 20, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::vector<std::string> back = exchange({first}, fd, data, std::chrono::seconds(60));
  EXPECT_EQ(back[0].size(), data.size());
  EXPECT_TRUE(sha256(back[0]) == sha256(data));

  std::vector<vc_stream_t*> channels = {first};
  for (int i = 1; i < 8; ++i) {
    ASSERT_TRUE(pool_.has_free(&s)) << i;
    vc_stream_t* c = pool_.open(&s);
    ASSERT_NE(c, nullptr);
    vc_ssh_set_target(c, &t);
    channels.push_back(c);
  }
  EXPECT_EQ(pool_.size(), 1u);
  std::string chunk(65536, 'q');
  back = exchange(channels, fd, chunk, std::chrono::seconds(60));
  for (size_t i = 1; i < channels.size(); ++i) EXPECT_EQ(back[i].size(), chunk.size()) << i;
  for (vc_stream_t* c : channels) c->close(c);
  EXPECT_EQ(pool_.size(), 0u);
  EXPECT_FALSE(log_.contains(kPassword));
}

// A private key logs in without a password; a wrong passphrase or a key the
// server does not know ends the session (the password, when given, is next).
TEST_F(SshInterop, PrivateKeysLogIn) {
  std::string plain = sshd_.make_client_key("client", "", true);
  std::string locked = sshd_.make_client_key("locked", "Key-Phrase-19", true);
  std::string stranger = sshd_.make_client_key("stranger", "", false);
  struct Case {
    const char* name;
    const std::string& key;
    const char* passphrase;
    const char* password;
    bool echoes;
  } cases[] = {
      {"unencrypted key", plain, "", "", true},
      {"key with its passphrase", locked, "Key-Phrase-19", "", true},
      {"key with a wrong passphrase", locked, "wrong", kPassword, false},
      {"unknown key alone", stranger, "", "", false},
      {"unknown key, then the password", stranger, "", kPassword, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vc_ssh_settings_t s = settings(c.password, fingerprint_, false);
    s.private_key = c.key.c_str();
    s.private_key_passphrase = c.passphrase;
    EXPECT_EQ(try_session(s), c.echoes ? "ping" : "") << sshd_.log();
  }
  EXPECT_FALSE(log_.contains("Key-Phrase-19"));
  EXPECT_FALSE(log_.contains("OPENSSH PRIVATE KEY"));
}

// The client ends its sending side: the channel's EOF reaches sshd, which
// ends the forwarded connection's sending side; the destination answers only
// then, and its own end comes back.
TEST_F(SshInterop, ClientEndReachesTheDestinationAsTheChannelsEof) {
  AfterEndEchoServer after_end;
  vc_ssh_settings_t s = settings(kPassword, fingerprint_, false);
  int fd = connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, sshd_.port());
  vc_stream_t* c = vc::ssh::open(&pool_, vc_tcp_sock_stream_new(fd), fd, &s);
  ASSERT_NE(c, nullptr);
  vc_target_t t{};
  vc::make_target("127.0.0.1", static_cast<uint16_t>(after_end.port()), false, t);
  vc_ssh_set_target(c, &t);
  std::string data(100000, '\0');
  std::mt19937 rng(9);
  for (auto& ch : data) ch = static_cast<char>(rng());
  std::string back;
  size_t sent = 0;
  bool ended = false, eof = false;
  uint8_t buf[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!eof && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    while (sent < data.size()) {
      ssize_t n = c->write(c, reinterpret_cast<const uint8_t*>(data.data()) + sent,
                           std::min<size_t>(65536, data.size() - sent));
      ASSERT_GE(n, 0);
      if (n == 0) break;
      sent += static_cast<size_t>(n);
    }
    if (sent == data.size() && !ended) {
      ended = true;
      ASSERT_NE(c->shutdown_write, nullptr);
      c->shutdown_write(c);
    }
    if (c->flush != nullptr) c->flush(c);
    ssize_t r;
    while ((r = c->read(c, buf, sizeof buf)) > 0) back.append(reinterpret_cast<char*>(buf), static_cast<size_t>(r));
    eof = r < 0;
  }
  EXPECT_TRUE(eof) << "the destination's end comes back";
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(sha256(back) == sha256(data));
  c->close(c);
}

TEST_F(SshInterop, WrongPasswordIsReportedAndNeverLogged) {
  EXPECT_EQ(try_session(settings("Wrong-Horse-0000", fingerprint_, false)), "");
  EXPECT_TRUE(log_.contains("[SSH] error: password authentication failed"));
  EXPECT_FALSE(log_.contains("Wrong-Horse-0000"));
  EXPECT_FALSE(log_.contains(kPassword));
}

// The host key decides before any password is sent.
TEST_F(SshInterop, HostKeyTrust) {
  struct Case {
    const char* name;
    std::string pin;
    bool tofu;
    const char* key;  // sshd's host key for this case
    std::string expected_log;
    bool works;
  };
  const std::string changed = "[SSH] error: host key of [127.0.0.1]:" + std::to_string(sshd_.port()) +
                              " changed: the server shows ";
  const Case cases[] = {
      {"pinned key matches", fingerprint_, false, "hostkey", "[SSH] channel established", true},
      {"pin of another key", other_fingerprint_, false, "hostkey",
       changed + fingerprint_ + ", the server's host key is " + other_fingerprint_ + " — refused", false},
      {"no pin, no trust on first use", "", false, "hostkey", "[SSH] error: host key not trusted (" + fingerprint_ + ")",
       false},
      {"first use stores the key", "", true, "hostkey", "trusted on first use (" + fingerprint_ + ")", true},
      {"stored key is compared later", "", true, "hostkey", "[SSH] channel established", true},
      {"changed key is refused", "", true, "otherkey",
       changed + other_fingerprint_ + ", remembered " + fingerprint_ + " in " + sshd_.dir() + "/client/known_hosts",
       false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sshd_.start(c.key)) << c.name;
    log_.clear();
    std::string before = sshd_.log();
    std::string back = try_session(settings(kPassword, c.pin, c.tofu));
    EXPECT_EQ(back, c.works ? "ping" : "") << c.name;
    EXPECT_TRUE(log_.contains(c.expected_log)) << c.name;
    if (!c.works) {
      std::string during = sshd_.log().substr(before.size());
      EXPECT_EQ(during.find("password"), std::string::npos) << c.name << ": " << during;
    }
  }
  known_.wait_for_writes();  // the first-use key is written off the loop
  struct stat st {};
  ASSERT_EQ(::stat((sshd_.dir() + "/client/known_hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The engine's local SOCKS5 proxy relaying through an SSH outbound with a
// pinned key: the user's path from configuration to bytes, logged in with the
// password and with a private key.
TEST_F(SshInterop, EngineRelaysThroughAnSshOutbound) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  std::string key = sshd_.make_client_key("engine", "", true);
  std::string escaped;
  for (char c : key) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  for (const std::string& credential :
       {std::string(R"("password":")") + kPassword + "\"", R"("privateKey":")" + escaped + "\""}) {
    SCOPED_TRACE(credential.substr(0, 12));
    int tun[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun), 0);
    int proxy_port = free_port();
    vc_engine_t* engine = vc_engine_new();
    LogCapture engine_log;
    vc_engine_set_log_callback(engine, &LogCapture::sink, &engine_log);
    std::string doc = R"({"outbound":{"type":"ssh","server":"127.0.0.1","port":)" + std::to_string(sshd_.port()) +
                      R"(,"uuid":")" + sshd_.user() + R"(",)" + credential + R"(,"hostKey":")" +
                      fingerprint_ +
                      R"("},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":)" +
                      std::to_string(proxy_port) + "}}";
    ASSERT_EQ(vc_engine_start(engine, tun[0], doc.c_str()), 0);
    int fd = connect_loopback(proxy_port, 20000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(read_n(fd, 2), std::string("\x05\x00", 2));
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request += static_cast<char>(echo_.port() >> 8);
    request += static_cast<char>(echo_.port() & 255);
    ASSERT_TRUE(send_text(fd, request));
    std::string reply = read_n(fd, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0);
    std::mt19937 rng(9);
    std::string data(256 * 1024, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::thread writer([&] { send_text(fd, data); });
    std::string back = read_n(fd, data.size());
    writer.join();
    EXPECT_TRUE(sha256(back) == sha256(data));
    ::close(fd);
    vc_engine_free(engine);
    ::close(tun[0]);
    ::close(tun[1]);
    EXPECT_TRUE(engine_log.contains("[SSH] session established"));
    EXPECT_FALSE(engine_log.contains(kPassword));
    EXPECT_FALSE(engine_log.contains("PRIVATE KEY"));
  }
}

uint64_t g_seconds = 0;
uint64_t fake_seconds() { return g_seconds; }

// A session with no channel traffic for more than 300 seconds fails on the
// next read; the clock is the layer's own, advanced by the test.
TEST_F(SshInterop, IdleSessionFailsAfterFiveMinutes) {
  g_seconds = 1000;
  vc_ssh_settings_t s = settings(kPassword, fingerprint_, false);
  s.now_s = &fake_seconds;
  int fd = connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, sshd_.port());
  vc_stream_t* c = vc::ssh::open(&pool_, vc_tcp_sock_stream_new(fd), fd, &s);
  ASSERT_NE(c, nullptr);
  vc_target_t t = echo_target();
  vc_ssh_set_target(c, &t);
  EXPECT_EQ(exchange({c}, fd, "ping", std::chrono::seconds(15))[0], "ping");
  g_seconds += 299;
  uint8_t buf[16];
  EXPECT_EQ(c->read(c, buf, sizeof buf), 0);
  g_seconds += 2;
  EXPECT_EQ(c->read(c, buf, sizeof buf), VC_IO_FAILED);
  EXPECT_TRUE(log_.contains("[SSH] error: session idle timeout"));
  EXPECT_FALSE(pool_.has_free(&s));  // the dead session takes no new channel
  c->close(c);
}

}  // namespace
