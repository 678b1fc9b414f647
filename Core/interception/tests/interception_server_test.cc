#include "interception/interception_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bytestring.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "certs/certificate_builder.h"
#include "testing/loopback.h"
#include "mitm/tests/client_hello_records.h"
#include "interception/tests/tls_pipe.h"
#include "support/system_log.h"
#include "vindlecore/interception_tls.h"

namespace vindle::interception {
namespace {

using namespace std::chrono_literals;
namespace detail = certs::detail;

// A test root and leaves under it.
struct TestCA {
  bssl::UniquePtr<EVP_PKEY> key = detail::generateP256Key();
  // Made a minute ago: a root starts at its second of creation, and TLS
  // verification reads the coarse clock (time()), which can still show the
  // second before for a tick after the precise clock has moved on.
  bssl::UniquePtr<X509> root = detail::buildRootCertificate(key.get(), std::chrono::system_clock::now() - std::chrono::minutes(1));
  std::filesystem::path pem;

  TestCA() {
    // A file of its own: the upstream's trust store is read once per file.
    static int made = 0;
    pem = std::filesystem::temp_directory_path() /
          ("interception-root-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".pem");
    bssl::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), root.get());
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    BIO_mem_contents(bio.get(), &data, &length);
    std::ofstream(pem, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  }
  ~TestCA() { std::filesystem::remove(pem); }

  // A server context with a leaf for `host` (the origins' own).
  bssl::UniquePtr<SSL_CTX> leaf(const std::string& host) {
    bssl::UniquePtr<EVP_PKEY> leaf_key = detail::generateP256Key();
    bssl::UniquePtr<X509> certificate =
        detail::buildLeafCertificate(host, leaf_key.get(), root.get(), key.get(), std::chrono::system_clock::now());
    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), leaf_key.get()) != 1)
      return nullptr;
    return ctx;
  }

  // Installs this root as the interception root, where the server's leaves come from.
  bool install(vc_interception_services_t* into) {
    std::vector<std::uint8_t> cert = detail::toDER(root.get());
    bssl::ScopedCBB cbb;
    std::uint8_t* der = nullptr;
    std::size_t length = 0;
    if (!CBB_init(cbb.get(), 128) || !EVP_marshal_private_key(cbb.get(), key.get()) ||
        !CBB_finish(cbb.get(), &der, &length))
      return false;
    bssl::UniquePtr<std::uint8_t> owned(der);
    return vc_mitm_set_ca(into, cert.data(), cert.size(), der, length) == 0;
  }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int listen_loopback(std::uint16_t& port) { return vindle::testing::listenLoopback(port, 4).release(); }

int connect_loopback(std::uint16_t port) {
  int fd = vindle::testing::connectLoopback(port).release();
  timeval tv{10, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, const Bytes& bytes, std::size_t piece = SIZE_MAX) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min(piece, bytes.size() - at);
    ssize_t w = ::send(fd, bytes.data() + at, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    at += static_cast<std::size_t>(w);
    if (piece != SIZE_MAX) std::this_thread::sleep_for(1ms);
  }
}

// Runs `pipe` until its handshake is done (true) or fails.
bool blocking_handshake(int fd, TlsPipe& pipe, std::size_t piece = SIZE_MAX) {
  std::uint8_t buf[16384];
  for (;;) {
    auto step = pipe.handshake();
    send_all(fd, pipe.take_output(), piece);
    if (step == TlsPipe::Step::done) return true;
    if (step == TlsPipe::Step::failed) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pipe.feed(std::span(buf, static_cast<std::size_t>(n)));
  }
}

// Reads plaintext until `want` bytes or the end; what arrived.
std::string blocking_read(int fd, TlsPipe& pipe, std::size_t want) {
  std::string got;
  std::uint8_t buf[16384];
  for (;;) {
    Bytes plain;
    bool ended = false;
    auto step = pipe.read(plain, ended);
    got.append(plain.begin(), plain.end());
    if (got.size() >= want || ended || step == TlsPipe::Step::failed) return got;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    pipe.feed(std::span(buf, static_cast<std::size_t>(n)));
  }
}

// True when the peer closed (or reset) the connection within the timeout.
bool peer_closed(int fd) {
  std::uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // timed out
  }
}

// An HTTPS origin for "localhost" with a leaf of `ca`: reads one request
// (its body whole, by its Content-Length), answers it with `answer` ("ok" by
// default), then either closes (close_after_answer)
// or reports whether the server side closed its connection. With
// `connections`, that many connections at once.
class Origin {
 public:
  explicit Origin(TestCA& ca, std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                  bool close_after_answer = false, int connections = 1)
      : leaf_(ca.leaf("localhost")), answer_(std::move(answer)), close_after_answer_(close_after_answer) {
    listener_ = listen_loopback(port);
    thread_ = std::thread([this, connections] {
      std::vector<std::thread> each;  // side by side: each waits on its own client
      for (int i = 0; i < connections; ++i) each.emplace_back([this] { serve(); });
      for (auto& t : each) t.join();
    });
  }
  ~Origin() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port = 0;
  std::atomic<bool> connected{false};
  std::atomic<bool> got_request{false};
  std::atomic<std::size_t> received_body{0};  // bytes of the request's body that arrived
  std::atomic<bool> closed_by_peer{false};
  std::atomic<bool> done{false};

 private:
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    Fd conn(fd);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected = true;
    std::string why;
    auto tls = TlsPipe::server(leaf_.get(), &why);
    if (blocking_handshake(fd, *tls)) {
      std::string request = blocking_read(fd, *tls, 1);
      std::size_t head_end = request.find("\r\n\r\n");
      std::size_t length_at = request.find("Content-Length: ");
      std::size_t body = length_at < head_end ? std::stoul(request.substr(length_at + 16)) : 0;
      if (head_end != std::string::npos && request.size() < head_end + 4 + body)
        request += blocking_read(fd, *tls, head_end + 4 + body - request.size());
      if (request.starts_with("GET ") || request.starts_with("POST ")) {
        got_request = true;
        received_body = request.size() - head_end - 4;
        tls->write(Bytes(answer_.begin(), answer_.end()));
        send_all(fd, tls->take_output());
        if (close_after_answer_) {
          tls->shutdown();
          send_all(fd, tls->take_output());
          ::shutdown(fd, SHUT_WR);
        }
      }
    }
    closed_by_peer = peer_closed(fd);
    done = true;
  }

  bssl::UniquePtr<SSL_CTX> leaf_;
  std::string answer_;
  bool close_after_answer_;
  int listener_ = -1;
  std::thread thread_;
};

class InterceptionServerTest : public ::testing::Test {
 protected:
  void start(std::uint16_t upstream_port, bool no_root = false, ScriptingEngine* script = nullptr) {
    setSystemLogEnabled(false);
    if (no_root) vc_mitm_set_ca(interception_.get(), nullptr, 0, nullptr, 0);
    else ASSERT_TRUE(ca_.install(interception_.get()));
    ServerOptions options;
    options.interception = interception_.get();
    options.services.script = script;
    options.setup_timeout = setup_timeout_;
    options.script_wait = script_wait_;
    options.upstream_port = upstream_port;
    options.trust_file = ca_.pem.string();
    options.services.log = [this](std::string_view level, const std::string& text) {
      std::lock_guard lock(lines_lock_);
      lines_ += std::string(level) + " " + text + "\n";
    };
    server_ = std::make_unique<InterceptionServer>(io_, options);
    port_ = server_->start();
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override { stop_server(); }

  // Stops the server and its thread; start() may then run another. The
  // server stops (closing its connections) once its thread has.
  void stop_server() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    io_.restart();
  }

  std::string lines() {
    std::lock_guard lock(lines_lock_);
    return lines_;
  }

  // A client's TLS over `fd` through the server, its handshake done and
  // `request` (a GET by default) sent; null (the test failed) when the
  // handshake fails.
  std::unique_ptr<TlsPipe> handshake_and_send(int fd,
                                              std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") {
    std::string why;
    auto tls = TlsPipe::client("localhost", ca_.pem.string(), &why);
    if (!tls) {
      ADD_FAILURE() << why;
      return nullptr;
    }
    if (!blocking_handshake(fd, *tls)) {
      ADD_FAILURE() << tls->error_text() << "\n" << lines();
      return nullptr;
    }
    tls->write(Bytes(request.begin(), request.end()));
    send_all(fd, tls->take_output());
    return tls;
  }

  TestCA ca_;
  std::unique_ptr<vc_interception_services_t, decltype(&vc_interception_services_free)> interception_{
      vc_interception_services_new(), &vc_interception_services_free};
  boost::asio::io_context io_;
  std::unique_ptr<InterceptionServer> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::chrono::milliseconds setup_timeout_{30000};
  std::chrono::milliseconds script_wait_{10000};
  std::mutex lines_lock_;
  std::string lines_;
};

TEST_F(InterceptionServerTest, AClientHelloInOneBytePiecesIsInterceptedAndRelayed) {
  Origin origin(ca_);
  start(origin.port);
  Fd client(connect_loopback(port_));
  std::string why;
  auto tls = TlsPipe::client("localhost", ca_.pem.string(), &why);
  ASSERT_TRUE(tls) << why;
  // The first flight goes out one byte at a time; the rest as it comes.
  ASSERT_EQ(tls->handshake(), TlsPipe::Step::more);
  send_all(client.fd, tls->take_output(), 1);
  ASSERT_TRUE(blocking_handshake(client.fd, *tls)) << tls->error_text() << "\n" << lines();
  std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  tls->write(Bytes(request.begin(), request.end()));
  send_all(client.fd, tls->take_output());
  std::string answer = blocking_read(client.fd, *tls, 40);
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_NE(lines().find("[MITM] intercept localhost:"), std::string::npos);
  ::shutdown(client.fd, SHUT_RDWR);
  for (int i = 0; i < 100 && !origin.done; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(origin.closed_by_peer) << "the client left; the server's connection to the origin stays open";
}

TEST_F(InterceptionServerTest, AClientSideFailureClosesTheUpstreamToo) {
  Origin origin(ca_);
  start(origin.port, /*no_root=*/true);
  Fd client(connect_loopback(port_));
  std::string why;
  auto tls = TlsPipe::client("localhost", ca_.pem.string(), &why);
  EXPECT_FALSE(blocking_handshake(client.fd, *tls));
  for (int i = 0; i < 200 && !origin.done; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(origin.connected);
  EXPECT_TRUE(origin.closed_by_peer);
  EXPECT_NE(lines().find("[MITM] client TLS init failed localhost: no interception root"), std::string::npos) << lines();
}

TEST_F(InterceptionServerTest, AnUpstreamRefusingItsPortClosesTheClient) {
  std::uint16_t unused = 0;
  ::close(listen_loopback(unused));  // a port nobody listens on
  start(unused);
  Fd client(connect_loopback(port_));
  std::string why;
  auto tls = TlsPipe::client("localhost", ca_.pem.string(), &why);
  EXPECT_FALSE(blocking_handshake(client.fd, *tls));
  EXPECT_NE(lines().find("[MITM] upstream connect localhost:" + std::to_string(unused) + " failed: "),
            std::string::npos)
      << lines();
}

// The relay's own lines (a refused message) go to the server's log beside
// its own.
TEST_F(InterceptionServerTest, TheRelaysLinesGoToTheServersLog) {
  Origin origin(ca_);
  start(origin.port);
  Fd client(connect_loopback(port_));
  auto tls = handshake_and_send(client.fd,
                                "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(tls);
  blocking_read(client.fd, *tls, 1);  // the refusal's answer, or the end
  EXPECT_NE(lines().find("WARN [MITM] localhost: request refused"), std::string::npos) << lines();
}

TEST_F(InterceptionServerTest, APlainHttpClientIsClosedUnanswered) {
  start(1);
  Fd client(connect_loopback(port_));
  send_all(client.fd, Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n'});
  EXPECT_TRUE(peer_closed(client.fd));
  EXPECT_NE(lines().find("[MITM] no SNI in 18B"), std::string::npos) << lines();
}

TEST_F(InterceptionServerTest, AClientHelloOverTwoKilobytesIsIntercepted) {
  Origin origin(ca_);
  start(origin.port);
  Fd client(connect_loopback(port_));
  Bytes hello = vc::mitm::test::client_hello({{21, Bytes(2900, 0)}, {0, vc::mitm::test::sni({{0, "localhost"}})}});
  ASSERT_GT(hello.size(), 3000u);
  send_all(client.fd, hello);
  // The hand-made hello carries no usable key share: the handshake fails
  // after the name was read and the origin was reached.
  EXPECT_TRUE(peer_closed(client.fd));
  EXPECT_NE(lines().find("[MITM] intercept localhost:"), std::string::npos) << lines();
  EXPECT_NE(lines().find("[MITM] upstream connected localhost:"), std::string::npos) << lines();
}

TEST_F(InterceptionServerTest, AClientThatNeverFinishesItsHelloIsClosed) {
  setup_timeout_ = 300ms;
  start(1);
  Fd client(connect_loopback(port_));
  send_all(client.fd, Bytes{22, 3, 1, 0x02, 0x00, 1});  // a record header promising 512 bytes
  EXPECT_TRUE(peer_closed(client.fd));
  EXPECT_NE(lines().find("[MITM] connection set-up timed out"), std::string::npos) << lines();
}

// A message script that holds its message until the test lets it go.
class HeldScript final : public ScriptingEngine {
 public:
  ScriptAction process_request(const HttpRequest&) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return ScriptAction::passthrough();
  }
  ScriptAction process_response(const HttpResponse&) override { return ScriptAction::passthrough(); }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A script that takes its time holds its own message only: the server goes
// on serving other connections meanwhile, and the held message then goes on.
TEST_F(InterceptionServerTest, AScriptThatTakesItsTimeBlocksNoOtherConnection) {
  Origin origin(ca_);
  HeldScript script;
  start(origin.port, false, &script);
  Fd client(connect_loopback(port_));
  auto tls = handshake_and_send(client.fd);
  ASSERT_TRUE(tls);
  ASSERT_TRUE(script.wait_entered());

  Fd other(connect_loopback(port_));
  send_all(other.fd, Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n'});
  bool served = peer_closed(other.fd);
  script.release();
  EXPECT_TRUE(served) << "another connection waited for the script";
  EXPECT_EQ(blocking_read(client.fd, *tls, 40), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

// A script run that does not end holds its own message and the messages of
// other connections behind it for the wait at most: each then goes on
// unchanged while the script still runs.
TEST_F(InterceptionServerTest, MessagesWaitForAStuckScriptOnlyTheirOwnTime) {
  Origin origin(ca_, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 2);
  HeldScript script;
  script_wait_ = 300ms;
  start(origin.port, false, &script);
  Fd first(connect_loopback(port_));
  auto first_tls = handshake_and_send(first.fd);
  ASSERT_TRUE(first_tls);
  ASSERT_TRUE(script.wait_entered());
  Fd second(connect_loopback(port_));
  auto second_tls = handshake_and_send(second.fd);
  ASSERT_TRUE(second_tls);
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::string first_answer = blocking_read(first.fd, *first_tls, ok.size());
  std::string second_answer = blocking_read(second.fd, *second_tls, ok.size());
  script.release();
  EXPECT_EQ(first_answer, ok) << "the held message went on unchanged";
  EXPECT_EQ(second_answer, ok) << "the message behind it did not wait for the script's turn";
  EXPECT_NE(lines().find("[SCRIPT] no verdict in time for localhost"), std::string::npos) << lines();
}

// How a connection ends once the client's handshake is done: what the
// client reads, and whether the origin saw a request.
TEST_F(InterceptionServerTest, EndingsOfAConnection) {
  struct Case {
    const char* name;
    bool origin_trusted;      // the origin's leaf is under the root the server trusts
    std::size_t upload;       // bytes of the client's request body (0: a GET)
    std::size_t answer_body;  // bytes of the origin's answer body
    bool answered;            // the client reads the whole answer (else nothing)
    const char* line;         // in the server's lines, PORT the origin's (null: none asked for)
  };
  const Case cases[] = {
      // The upstream's certificate is checked once the client's handshake
      // is done; one the server does not trust ends the connection before
      // any of the client's bytes go to it.
      {"an untrusted upstream gets no request and the client is closed", false, 0, 2, false,
       "[MITM] upstream connect localhost:PORT failed: certificate verification failed: "},
      // The origin closing right after an answer larger than every queue:
      // the client reads all of it (the session is read only as fast as the
      // client takes it), then the close.
      {"an origin closing after a large answer: the whole answer, then the close", true, 0, 3u << 20, true, nullptr},
      // The session takes the client's bytes only as fast as the origin
      // takes them.
      {"a large upload reaches the origin whole, then the answer comes back", true, 3u << 20, 2, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCA other;
    std::string body(c.answer_body, 'x');
    for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Origin origin(c.origin_trusted ? ca_ : other, answer, /*close_after_answer=*/true);
    stop_server();  // a server toward this case's origin
    start(origin.port);
    Fd client(connect_loopback(port_));
    std::string request = c.upload == 0 ? "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                        : "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                              std::to_string(c.upload) + "\r\n\r\n" + std::string(c.upload, 'u');
    auto tls = handshake_and_send(client.fd, request);
    ASSERT_TRUE(tls);
    std::string got = blocking_read(client.fd, *tls, answer.size());
    if (c.answered) {
      EXPECT_EQ(got.size(), answer.size());
      EXPECT_TRUE(got == answer) << "the answer arrived changed";
    } else {
      EXPECT_EQ(got, "");
    }
    EXPECT_TRUE(peer_closed(client.fd));
    for (int i = 0; i < 200 && !origin.done; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(origin.got_request, c.answered);
    EXPECT_EQ(origin.received_body, c.answered ? c.upload : 0);
    if (c.line != nullptr) {
      std::string line = c.line;
      line.replace(line.find("PORT"), 4, std::to_string(origin.port));
      EXPECT_NE(lines().find(line), std::string::npos) << lines();
    }
  }
}

}  // namespace
}  // namespace vindle::interception
