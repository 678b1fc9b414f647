// The base of the end-to-end outbound tests: the engine with one outbound as
// its only way out and a local SOCKS5 listener, and a block of random bytes
// echoed through it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/digest.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"

namespace vc::testing {

class ProxiedEngineTest : public ::testing::Test {
 protected:
  ~ProxiedEngineTest() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // What every test here starts with: the engine's crash handlers off, a
  // folder /tmp/<prefix>-XXXXXX of the test's own in dir_ (removed with the
  // test) for its peers' files, and `size` random bytes from `seed` to echo.
  // A fatal failure when the folder cannot be made.
  void prepare(const std::string& prefix, uint32_t seed, size_t size = size_t{1} << 20) {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    make_bulk(seed, size);
  }

  // `size` random bytes from `seed` to echo.
  void make_bulk(uint32_t seed, size_t size = size_t{1} << 20) {
    std::mt19937 rng(seed);
    bulk_.resize(size);
    for (char& c : bulk_) c = static_cast<char>(rng());
  }

  // Runs the engine with the outbound (JSON object text) as its only way
  // out, and waits until its local listener accepts.
  void start_engine(const std::string& outbound) {
    engine_.stop();
    proxy_port_ = free_port();
    log_.clear();
    std::string doc = R"({"outbound":)" + outbound + R"(,"route":{"rules":[{"type":"final","action":"proxy"}]},)" +
                      R"("localProxy":{"port":)" + std::to_string(proxy_port_) + "}}";
    ASSERT_TRUE(engine_.start(doc, log_));
    int p = connect_loopback(proxy_port_);
    ASSERT_GE(p, 0);
    ::close(p);
  }

  // A tunnel to 127.0.0.1:port through the local SOCKS5 listener; -1 when
  // the engine refuses.
  int socks_connect(int port, int timeout_ms = 20000) {
    int fd = connect_loopback(proxy_port_, timeout_ms);
    if (fd < 0) return -1;
    if (!socks5_open_loopback(fd, port)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // What comes back on the flow `fd` for `text` sent on it, as many bytes.
  static std::string round_trip(int fd, const std::string& text) {
    send_text(fd, text);
    return read_n(fd, text.size());
  }

  // Opens a tunnel to the echo server at `port` into `fd` and sends `text`
  // through it; a fatal failure unless all of it comes back (with the
  // engine's log when the answer differs).
  void open_echoed_flow(int port, const std::string& text, int& fd, int timeout_ms = 20000) {
    fd = socks_connect(port, timeout_ms);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_text(fd, text));
    ASSERT_EQ(read_n(fd, text.size()), text) << engine_log();
  }

  // Sends the bulk bytes through a tunnel to the echo server at `port` and
  // reads as many back into `back`; false when no tunnel opened. Several
  // servers close both sides at the client's end of stream, so the client
  // keeps its side open until everything is back.
  bool echo_bulk(int port, int timeout_ms, std::string& back) {
    int fd = socks_connect(port, timeout_ms);
    if (fd < 0) return false;
    std::thread writer([&] { send_text(fd, bulk_); });
    back = read_n(fd, bulk_.size());
    writer.join();
    ::close(fd);
    return true;
  }

  // The SHA-256 of what came back from the echo server, or "refused".
  std::string echo_through(int port) {
    std::string back;
    return echo_bulk(port, 20000, back) ? sha256(back) : "refused";
  }

  // `flows` echoes of the bulk bytes at once: empty when every one came
  // back whole, else which did not.
  std::string echo_at_once(int port, size_t flows) {
    std::vector<std::string> sums(flows);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < flows; ++i) threads.emplace_back([&, i] { sums[i] = echo_through(port); });
    for (auto& t : threads) t.join();
    std::string want = sha256(bulk_);
    std::string faults;
    for (size_t i = 0; i < flows; ++i)
      if (sums[i] != want) faults += "flow " + std::to_string(i) + (sums[i] == "refused" ? " refused; " : " changed; ");
    return faults;
  }

  // A test failure for every log line that shows `secret`.
  void expect_never_logged(const std::string& secret) {
    for (const auto& line : log_.texts()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  std::string engine_log() {
    std::string all;
    for (const auto& t : log_.texts()) all += t + "\n";
    return all;
  }

  std::string dir_;
  std::string bulk_;
  int proxy_port_ = 0;
  LogCapture log_;
  EngineRunner engine_;
};

}  // namespace vc::testing
