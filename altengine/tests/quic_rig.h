// The in-test QUIC server of the QUIC backends' tests: a certificate for
// 127.0.0.1 in a folder of the test's own and a server (ngtcp2 and GnuTLS)
// with the given ALPN and stream handler.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

}  // namespace vc::alt::test
