// Proxy servers from Debian packages for the peer tests: a throw-away
// certificate for 127.0.0.1, trojan, v2ray with one inbound, and
// obfs-server in front of another server. Everything lives in a folder named
// with the run's id, removed when the test ends.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>

#include "egress.h"
#include "harness.h"

namespace vc::alt::test {

class PeerDir {
 public:
  PeerDir() : path_("/tmp/altengine-peer-" + run_id()) { std::filesystem::create_directories(path_); }
  ~PeerDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // A self-signed certificate for 127.0.0.1 (server.pem, server.key).
  bool make_cert() const {
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + path_ +
                      "/server.key -out " + path_ + "/server.pem -days 2 -subj /CN=127.0.0.1 -addext " +
                      "subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  std::string path_;
};

inline bool wait_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    int fd = vc::testing::connect_loopback(port, 500);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// trojan on a free port; connections that fail authentication go to
// fallback_port. 0 when it did not come up.
inline std::uint16_t start_trojan(vc::testing::ChildProcess& peer, const PeerDir& dir, const std::string& password,
                                  std::uint16_t fallback_port) {
  auto port = static_cast<std::uint16_t>(vc::testing::free_port());
  std::ofstream(dir.path() + "/trojan.json")
      << R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" << port
      << R"(,"remote_addr":"127.0.0.1","remote_port":)" << fallback_port << R"(,"password":[")" << password
      << R"("],"log_level":1,"ssl":{"cert":")" << dir.path() << R"(/server.pem","key":")" << dir.path()
      << R"(/server.key","key_password":"","alpn":["http/1.1"],"reuse_session":true,"session_ticket":false},)"
      << R"("tcp":{"no_delay":true,"keep_alive":true,"reuse_port":false,"fast_open":false}})";
  if (!peer.start({"trojan", "-c", dir.path() + "/trojan.json"},
                  vc::testing::ChildProcess::Options{dir.path() + "/trojan.log", true, true}))
    return 0;
  return wait_port(port) ? port : 0;
}

// v2ray with one inbound (protocol, settings and stream settings as JSON).
inline std::uint16_t start_v2ray(vc::testing::ChildProcess& peer, const PeerDir& dir, const std::string& protocol,
                                 const std::string& settings, const std::string& stream) {
  auto port = static_cast<std::uint16_t>(vc::testing::free_port());
  std::ofstream(dir.path() + "/v2ray.json")
      << R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" << port << R"(,"protocol":")"
      << protocol << R"(","settings":)" << settings << R"(,"streamSettings":)" << stream
      << R"(}],"outbounds":[{"protocol":"freedom"}]})";
  if (!peer.start({"v2ray", "-config", dir.path() + "/v2ray.json"},
                  vc::testing::ChildProcess::Options{dir.path() + "/v2ray.log", true, true}))
    return 0;
  return wait_port(port) ? port : 0;
}

inline std::string v2ray_tls(const PeerDir& dir, const std::string& network, const std::string& extra = "") {
  return R"({"network":")" + network + R"(","security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
         dir.path() + R"(/server.pem","keyFile":")" + dir.path() + R"(/server.key"}]})" + extra + "}";
}

// obfs-server (simple-obfs) on a free port in front of 127.0.0.1:target.
inline std::uint16_t start_obfs_server(vc::testing::ChildProcess& peer, const PeerDir& dir, const std::string& mode,
                                       std::uint16_t target) {
  auto port = static_cast<std::uint16_t>(vc::testing::free_port());
  if (!peer.start({"obfs-server", "-s", "127.0.0.1", "-p", std::to_string(port), "--obfs", mode, "-r",
                   "127.0.0.1:" + std::to_string(target)},
                  vc::testing::ChildProcess::Options{dir.path() + "/obfs-" + mode + ".log", true, true}))
    return 0;
  return wait_port(port) ? port : 0;
}

// 10 MiB through one flow of the rig's listener: the digest comes back
// unchanged and the flow leaves one record with real counts.
inline void expect_ten_mebibytes(Rig& rig, const std::string& secret) {
  int fd = vc::testing::connect_loopback(rig.stack_.port(), 20000);
  ASSERT_GE(fd, 0);
  std::string data = random_bytes(10 << 20, 42);
  std::string back = echo_exactly(fd, data);
  ::close(fd);
  EXPECT_EQ(sha256(back), sha256(data));
  ASSERT_TRUE(Rig::eventually([&] { return rig.records().size() == 1; })) << rig.all_lines();
  auto r = rig.records()[0];
  EXPECT_EQ(r.policy, "proxy");
  EXPECT_EQ(r.status, "Closed");
  EXPECT_EQ(r.bytes_up, data.size());
  EXPECT_EQ(r.bytes_down, data.size());
  EXPECT_FALSE(rig.has_line(secret));
  EXPECT_TRUE(Rig::eventually([&] { return rig.traffic_.active_connections() == 0; }));
}

// The interception side of an upstream road: collects what reaches the peer.
class CollectingChannel final : public EgressChannel {
 public:
  void write_to_peer(Bytes data) override {
    std::lock_guard<std::mutex> guard(lock_);
    peer_.append(data.begin(), data.end());
  }
  void close() override { closed_ = true; }
  std::string peer() {
    std::lock_guard<std::mutex> guard(lock_);
    return peer_;
  }
  std::atomic<bool> closed_{false};

 private:
  std::mutex lock_;
  std::string peer_;
};

// Runs the upstream road of a backend (anything with relay_upstream) for
// host:port, sends text through it and waits for the echo at the channel's
// peer; the handler, or null when the road never attached one.
template <typename Backend>
std::shared_ptr<EgressHandler> upstream_echo(Rig& rig, Backend& backend, const std::shared_ptr<CollectingChannel>& channel,
                                             const std::string& host, std::uint16_t port, const std::string& text) {
  auto attached = std::make_shared<std::promise<std::shared_ptr<EgressHandler>>>();
  rig.on_loop([&] {
    backend.relay_upstream(channel, host, port, [attached, text](std::shared_ptr<EgressHandler> h) {
      h->added();
      h->on_read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      attached->set_value(h);
    });
    return 0;
  });
  auto future = attached->get_future();
  if (future.wait_for(10s) != std::future_status::ready) return nullptr;
  auto handler = future.get();
  Rig::eventually([&] { return channel->peer() == text; });
  return handler;
}

}  // namespace vc::alt::test
