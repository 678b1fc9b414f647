// Test rig of the engine's peer tests: one io_context on its own thread, the
// kernel-socket stack adapter, captured log lines and records, blocking
// loopback clients and peer programs.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alt_types.h"
#include "backend.h"
#include "stack.h"
#include "testing/child_process.h"
#include "testing/digest.h"
#include "testing/net_helpers.h"
#include "upstream.h"

namespace vc::alt {

// A failed start in an assertion's message.
inline void PrintTo(const Error& e, std::ostream* os) { *os << e.domain << " " << e.code << ": " << e.text; }

}  // namespace vc::alt

namespace vc::alt::test {

using namespace std::chrono_literals;

class Rig {
 public:
  explicit Rig(bool real_bind = false)
      : work_(boost::asio::make_work_guard(io_)), stack_(io_, real_bind), thread_([this] { io_.run(); }) {
    sinks_.log = [this](LogLevel, std::string_view category, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(std::string(category) + ": " + text);
    };
    sinks_.file_log = [this](std::string_view level, const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back("file " + std::string(level) + ": " + text);
    };
    sinks_.record = [this](const ConnectionRecord& r) {
      std::lock_guard<std::mutex> guard(lock_);
      records_.push_back(r);
    };
    sinks_.traffic = &traffic_;
  }
  // What a backend is made with: the rig's loop, stack and upstream, and its
  // sinks as they stand now (a backend keeps a copy).
  BackendContext context() { return BackendContext{io_, stack_, upstream_, sinks_}; }
  // Lets the loop finish what stop() started (cancelled connections end
  // through their completions), then stops it.
  ~Rig() {
    work_.reset();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!io_.stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    io_.stop();
    thread_.join();
  }

  // Runs f on the loop thread and waits for it.
  template <typename F>
  auto on_loop(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // Waits (bounded) until pred holds.
  static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  bool has_line(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all_lines() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  std::vector<ConnectionRecord> records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }

  void target(const std::string& ip, std::uint16_t port) {
    stack_.set_default_target({boost::asio::ip::make_address_v4(ip), port});
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  KernelStack stack_;
  TcpUpstream upstream_;
  TrafficMonitor traffic_;
  Sinks sinks_;

 private:
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<ConnectionRecord> records_;
};

using vc::testing::random_bytes;
using vc::testing::sha256;

// Sends data on fd from a thread while reading until the end of the stream,
// then half-closes; what came back.
inline std::string echo_through(int fd, const std::string& data) {
  std::thread writer([&] {
    vc::testing::send_all(fd, data.data(), data.size());
    ::shutdown(fd, SHUT_WR);
  });
  bool eof = false;
  std::string back = vc::testing::read_all(fd, &eof);
  writer.join();
  return back;
}

// A unique name for this run's files.
inline std::string run_id() {
  return std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// socat echo on a loopback port; false when socat is missing. Once the
// client's end of stream arrives, socat waits for cat to hand back the rest
// (-t): by default it gives cat 0.5 s, and on a loaded machine the last few
// hundred KiB still inside cat and its pipes were cut off, the flow ending
// cleanly but short. cat ends as soon as it has written everything, so the
// wait ends with it.
inline bool start_echo(vc::testing::ChildProcess& child, std::uint16_t& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = static_cast<std::uint16_t>(vc::testing::free_port());
    if (!child.start({"socat", "-t", "120", "-T", "120", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                      "EXEC:cat"},
                     vc::testing::ChildProcess::Options{"/dev/null", false, true}))
      return false;
    int fd = vc::testing::connect_loopback(port, 2000);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Opens as many flows through the rig's stack as `backend` takes at the
// most, each held open in `fds`, and waits until the backend counts them all;
// a fatal test failure when one does not open or the count is not reached.
template <class Backend>
void fill_to_the_cap(Rig& rig, const Backend& backend, int timeout_ms, std::vector<int>& fds) {
  for (std::size_t i = 0; i < Backend::kConnectionCap; ++i) {
    int fd = vc::testing::connect_loopback(rig.stack_.port(), timeout_ms);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  ASSERT_TRUE(Rig::eventually([&] { return backend.active_count() == Backend::kConnectionCap; }));
}

// The base of a backend's tests over the rig: the backend, made and started
// on the rig's loop and stopped there when the test ends, and a socat echo
// server the rig's flows go to when the test starts one. `Settings` is what
// the backend is made with beside the rig's context (nothing for the direct
// backend).
template <class Backend, class... Settings>
class BackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (backend_) rig_.on_loop([this] { backend_->stop(); });
  }
  // False when socat is missing or does not listen.
  bool start_echo_target() {
    if (!start_echo(echo_, echo_port_)) return false;
    rig_.target("127.0.0.1", echo_port_);
    return true;
  }
  // The backend with these settings, started; what its start failed with.
  std::optional<Error> start_backend(Settings... settings) {
    backend_ = std::make_shared<Backend>(rig_.context(), std::move(settings)...);
    return rig_.on_loop([this] { return backend_->start(); });
  }

  // A flow through the backend: sends `text` (nothing when empty) and reads
  // until the flow ends; what came back, and a test failure when no flow
  // opened or it did not end.
  std::string read_flow_to_end(const std::string& text = {}) {
    int fd = vc::testing::connect_loopback(rig_.stack_.port(), 5000);
    if (fd < 0) {
      ADD_FAILURE() << "no flow opened";
      return "<no flow>";
    }
    if (!text.empty()) EXPECT_TRUE(vc::testing::send_text(fd, text));
    bool eof = false;
    std::string back = vc::testing::read_all(fd, &eof);
    EXPECT_TRUE(eof) << "the flow did not end";
    ::close(fd);
    return back;
  }

  Rig rig_;
  vc::testing::ChildProcess echo_;
  std::uint16_t echo_port_ = 0;
  std::shared_ptr<Backend> backend_;
};

// A peer program a test runs from a folder of its own on a free loopback
// port; going away stops the program and removes the folder.
class PeerProgram {
 public:
  PeerProgram() = default;
  PeerProgram(const PeerProgram&) = delete;
  PeerProgram& operator=(const PeerProgram&) = delete;
  ~PeerProgram() {
    child_.stop();
    if (!dir_.empty()) [[maybe_unused]] int ignored = std::system(("rm -rf " + dir_).c_str());
  }
  std::uint16_t port() const { return port_; }

 protected:
  // Makes the folder /tmp/vindle-altengine-<name>-<run id> and picks the
  // port; false when the folder cannot be made.
  bool prepare(const std::string& name) {
    dir_ = "/tmp/vindle-altengine-" + name + "-" + run_id();
    if (std::system(("mkdir -p " + dir_).c_str()) != 0) return false;
    port_ = static_cast<std::uint16_t>(vc::testing::free_port());
    return true;
  }
  // Starts the program (its output in the folder's `log`) and waits until it
  // takes connections on the port.
  bool run(const std::vector<std::string>& args, const std::string& log = "out.log") {
    return child_.start(args, vc::testing::ChildProcess::Options{dir_ + "/" + log, true, true}) &&
           vc::testing::wait_until_listening(port_);
  }

  vc::testing::ChildProcess child_;
  std::string dir_;
  std::uint16_t port_ = 0;
};

// stunnel4 in front of a loopback port: TLS with a throw-away self-signed
// certificate for IP 127.0.0.1 (its PEM at cert()). false without stunnel4
// or openssl.
class TlsFront : public PeerProgram {
 public:
  bool start(std::uint16_t backend_port) {
    if (!have_program("stunnel4") || !have_program("openssl")) return false;
    if (!prepare("stunnel")) return false;
    std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir_ +
                       "/proxy.key -out " + dir_ + "/proxy.pem -days 2 -subj /CN=proxy -addext " +
                       "subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    std::ofstream(dir_ + "/stunnel.conf") << "foreground = yes\npid =\n[front]\naccept = 127.0.0.1:" << port_
                                          << "\nconnect = 127.0.0.1:" << backend_port << "\ncert = " << dir_
                                          << "/proxy.pem\nkey = " << dir_ << "/proxy.key\n";
    return run({"stunnel4", dir_ + "/stunnel.conf"}, "stunnel.log");
  }
  std::string cert() const { return dir_ + "/proxy.pem"; }
};

// The cases of TLS to a proxy: which trust store and which server address,
// and whether the connection is relayed.
struct TlsCase {
  const char* name;
  bool trusted;        // SSL_CERT_FILE names the proxy's certificate
  const char* server;  // the address the backend is given
  bool relays;
};
inline const std::vector<TlsCase>& tls_cases() {
  static const std::vector<TlsCase> cases{
      {"trusted certificate for the address", true, "127.0.0.1", true},
      {"certificate not in the trust store", false, "127.0.0.1", false},
      {"name not on the certificate", true, "localhost", false},
  };
  return cases;
}

}  // namespace vc::alt::test

namespace vc::alt::test {

struct DialResult {
  std::optional<Error> error;
  std::string echoed;
};

// Dials host:port through the dialer, sends text on the stream and reads the
// same number of bytes back; the stream is closed afterwards.
template <typename Dialer>
DialResult dial_and_echo(Rig& rig, Dialer& dialer, const std::string& host, std::uint16_t port,
                         const std::string& text) {
  struct State {
    std::promise<DialResult> promise;
    ByteStreamPtr stream;
    std::string text;
    Bytes buf = Bytes(65536);
    std::string got;
  };
  auto state = std::make_shared<State>();
  state->text = text;
  auto result = state->promise.get_future();
  boost::asio::post(rig.io_, [&dialer, host, port, state] {
    dialer.dial(host, port, [state](std::optional<Error> error, ByteStreamPtr stream) {
      if (error) return state->promise.set_value({error, {}});
      state->stream = std::move(stream);
      auto* s = state->stream.get();
      s->write_all(std::span(reinterpret_cast<const std::uint8_t*>(state->text.data()), state->text.size()),
                   [state](std::optional<Error> werror) {
                     if (werror) {
                       state->stream->close();
                       return state->promise.set_value({werror, {}});
                     }
                     auto read = std::make_shared<std::function<void()>>();
                     *read = [state, read] {
                       state->stream->read_some(state->buf, [state, read](std::optional<Error> rerror, std::size_t n) {
                         if (rerror || n == 0) {
                           state->stream->close();
                           *read = nullptr;
                           return state->promise.set_value({rerror, state->got});
                         }
                         state->got.append(reinterpret_cast<char*>(state->buf.data()), n);
                         if (state->got.size() >= state->text.size()) {
                           state->stream->close();
                           auto keep = read;
                           *read = nullptr;
                           return state->promise.set_value({std::nullopt, state->got});
                         }
                         (*read)();
                       });
                     };
                     (*read)();
                   });
    });
  });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {Error{"test", -1, "timeout"}, {}};
  return result.get();
}

// A dial through the dialer to the echo server behind a TLS front: relayed
// when the case trusts the front's certificate for its address, else refused
// in the TLS domain for the failed verification.
template <typename Dialer>
void expect_tls_dial(Rig& rig, Dialer& dialer, std::uint16_t echo_port, const TlsCase& c) {
  auto dialed = dial_and_echo(rig, dialer, "127.0.0.1", echo_port, c.relays ? "dialled over TLS" : "never");
  if (c.relays) {
    ASSERT_FALSE(dialed.error) << c.name << ": " << dialed.error->text;
    EXPECT_EQ(dialed.echoed, "dialled over TLS") << c.name;
    return;
  }
  ASSERT_TRUE(dialed.error) << c.name;
  EXPECT_EQ(dialed.error->domain, "TLS") << c.name;
  EXPECT_NE(dialed.error->text.find("certificate verification failed"), std::string::npos)
      << c.name << ": " << dialed.error->text;
}

// One TLS case through a backend: what came back of the data the flow sent
// (all of it when the case relays, nothing when it is refused), then a dial
// as expect_tls_dial checks it; the backend is stopped after.
template <typename Backend>
void expect_tls_case(Rig& rig, const std::shared_ptr<Backend>& backend, std::uint16_t echo_port, const TlsCase& c,
                     const std::string& sent, const std::string& back) {
  EXPECT_EQ(sha256(back), sha256(c.relays ? sent : "")) << c.name;
  expect_tls_dial(rig, *backend, echo_port, c);
  rig.on_loop([&backend] { backend->stop(); });
}

// SSL_CERT_FILE names the front's certificate when the case trusts it, and
// nothing otherwise.
inline void trust_for(const TlsCase& c, const TlsFront& front) {
  if (c.trusted) setenv("SSL_CERT_FILE", front.cert().c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

}  // namespace vc::alt::test

namespace vc::alt::test {

// Sends data while reading the same number of bytes back, without closing
// first: servers without half-close (ss-server) drop what is in flight once
// the client's side ends.
inline std::string echo_exactly(int fd, const std::string& data) {
  std::thread writer([&] { vc::testing::send_all(fd, data.data(), data.size()); });
  std::string back = vc::testing::read_n(fd, data.size());
  writer.join();
  return back;
}

// A UDP echo on 127.0.0.1 answering from its own port.
class UdpEcho {
 public:
  UdpEcho() {
    fd_ = vc::testing::bind_loopback(SOCK_DGRAM, &port_);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buf[65536];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n > 0) ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
      }
    });
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vc::alt::test
