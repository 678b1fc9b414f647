// The in-test QUIC server of the QUIC backends' tests: a certificate for
// 127.0.0.1 in a folder of the test's own and a server (ngtcp2 and GnuTLS)
// with the given ALPN and stream handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <functional>
#include <memory>
#include <string>

#include "lwip_rig.h"
#include "testing/net_helpers.h"
#include "transport/quic/tests/quic_harness.h"

namespace vc::alt::test {

class QuicRig {
 public:
  explicit QuicRig(const std::string& name) : dir_("/tmp/" + name + "-" + std::to_string(getpid())) {
    std::filesystem::create_directories(dir_);
    certificate_ = vc::testing::make_test_certificate(dir_);
  }
  ~QuicRig() {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // False without openssl (the test skips).
  bool has_certificate() const { return certificate_; }
  bool start(const std::string& alpn, std::function<std::unique_ptr<vc::testing::QuicServerHandler>()> make) {
    vc::testing::QuicServerOptions options;
    options.cert_file = cert_file();
    options.key_file = dir_ + "/server.key";
    options.alpn = {alpn};
    server_ = std::make_unique<vc::testing::QuicServer>(options, std::move(make));
    return server_->ok();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(server_->port()); }
  vc::testing::QuicServer& server() { return *server_; }
  std::string cert_file() const { return dir_ + "/server.pem"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool certificate_ = false;
  std::unique_ptr<vc::testing::QuicServer> server_;
};

// A UDP forwarder on loopback in front of a server: datagrams are dropped
// until open() (a server that cannot be reached yet), then passed both ways.
class UdpGate {
 public:
  explicit UdpGate(std::uint16_t server_port) {
    front_ = vc::testing::bind_loopback(SOCK_DGRAM, &port_);
    back_ = vc::testing::connect_loopback_socket(SOCK_DGRAM, server_port);
    thread_ = std::thread([this] { run(); });
  }
  ~UdpGate() {
    stop_ = true;
    thread_.join();
    close(front_);
    close(back_);
  }
  std::uint16_t port() const { return port_; }
  void open() { open_ = true; }

 private:
  void run() {
    std::uint8_t buf[65536];
    sockaddr_in client{};
    socklen_t client_len = 0;
    pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
    while (!stop_) {
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        client_len = sizeof client;
        ssize_t n = recvfrom(front_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &client_len);
        if (n > 0 && open_) send(back_, buf, static_cast<size_t>(n), 0);
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = recv(back_, buf, sizeof buf, 0);
        if (n > 0 && client_len > 0) sendto(front_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client), client_len);
      }
    }
  }
  int front_ = -1;
  int back_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The frame of a QUIC backend's test behind the lwIP binding: the in-test
// server's folder, the echo peer, the binding in a namespace of its own and
// the backend, torn down backend first.
template <class Backend>
class QuicBackendLwipTest : public ::testing::Test {
 protected:
  // Skips without root, socat or openssl; else the server's folder and
  // certificate under `name`.
  void make_server_folder(const std::string& name) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
    quic_ = std::make_unique<QuicRig>(name);
    if (!quic_->has_certificate()) GTEST_SKIP() << "openssl is not installed";
  }
  // The echo peer, the binding named `rig_name` and the backend on
  // `settings`, started.
  template <class Settings>
  void start_backend(const std::string& rig_name, const Settings& settings) {
    ASSERT_TRUE(start_echo(echo_, echo_port_));
    rig_ = std::make_unique<LwipRig>(rig_name);
    ASSERT_TRUE(rig_->ok());
    backend_ = std::make_shared<Backend>(rig_->context(), settings);
    auto error = backend_->start();
    ASSERT_FALSE(error) << error->text;
  }
  void stop_backend_and_binding() {
    if (backend_) backend_->stop();
    backend_.reset();
    rig_.reset();
  }
  void TearDown() override {
    stop_backend_and_binding();
    quic_.reset();
  }

  std::unique_ptr<QuicRig> quic_;
  vc::testing::ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::unique_ptr<LwipRig> rig_;
  std::shared_ptr<Backend> backend_;
};

}  // namespace vc::alt::test
