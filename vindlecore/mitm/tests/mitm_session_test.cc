// The interception session between an in-memory TLS client and an in-memory
// TLS origin (its own test CA given as SSL_CERT_FILE): handshakes, relaying,
// refusals on either side.
#include "mitm/mitm_session.h"

#include <gtest/gtest.h>
#include <openssl/bytestring.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "certs/certificate_builder.h"
#include "mitm/intercept_services.h"
#include "mitm/intercept_state.h"
#include "mitm/mitm_ca.h"
#include "mitm/tests/test_root.h"
#include "vindlecore/vindlecore.h"

namespace {

using vindle::certs::detail::buildLeafCertificate;
using vindle::certs::detail::generateP256Key;

using Authority = vc::mitm::test::TestRoot;

std::string drain(BIO* bio) {
  std::string out;
  char buf[16384];
  for (int n; (n = BIO_read(bio, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The origin: a TLS server on memory buffers behind the stream contract. It
// answers every request header with `response`, then closes with
// close_notify when `close_after` is set.
class Origin final : public vc::LayerBase<Origin> {
 public:
  Origin(SSL_CTX* ctx, std::string response, bool close_after)
      : ssl_(SSL_new(ctx)), response_(std::move(response)), close_after_(close_after) {
    bind_optional();
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_accept_state(ssl_.get());
  }
  ssize_t read(uint8_t* b, size_t cap) {
    run();
    int n = BIO_read(out_, b, static_cast<int>(cap));
    return n > 0 ? n : 0;
  }
  ssize_t write(const uint8_t* b, size_t n) {
    BIO_write(in_, b, static_cast<int>(n));
    run();
    return static_cast<ssize_t>(n);
  }

 private:
  void run() {
    if (SSL_do_handshake(ssl_.get()) != 1) return;
    char buf[4096];
    for (int n; (n = SSL_read(ssl_.get(), buf, sizeof buf)) > 0;) request_.append(buf, static_cast<size_t>(n));
    if (!answered_ && request_.find("\r\n\r\n") != std::string::npos) {
      answered_ = true;
      SSL_write(ssl_.get(), response_.data(), static_cast<int>(response_.size()));
      if (close_after_) SSL_shutdown(ssl_.get());
    }
  }
  bssl::UniquePtr<SSL> ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  std::string request_;
  std::string response_;
  bool close_after_;
  bool answered_ = false;
};

// The client: trusts `root` only.
struct Client {
  Client(const X509* root, const char* host, std::vector<uint8_t> alpn) {
    ctx.reset(SSL_CTX_new(TLS_method()));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), const_cast<X509*>(root));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (!alpn.empty()) SSL_CTX_set_alpn_protos(ctx.get(), alpn.data(), alpn.size());
    ssl.reset(SSL_new(ctx.get()));
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_tlsext_host_name(ssl.get(), host);
    X509_VERIFY_PARAM_set1_host(SSL_get0_param(ssl.get()), host, strlen(host));
    SSL_set_connect_state(ssl.get());
  }
  bssl::UniquePtr<SSL_CTX> ctx;
  bssl::UniquePtr<SSL> ssl;
  BIO* in = nullptr;
  BIO* out = nullptr;
};

// Moves bytes between the client and the session until nothing moves; the
// session's last read result.
ssize_t shuttle(Client& c, vc_stream_t* s, std::string* plaintext = nullptr) {
  ssize_t last = 0;
  for (int round = 0; round < 50; ++round) {
    SSL_do_handshake(c.ssl.get());
    std::string up = drain(c.out);
    if (!up.empty() && s->write(s, reinterpret_cast<const uint8_t*>(up.data()), up.size()) < 0) return -1;
    uint8_t buf[65536];
    last = s->read(s, buf, sizeof buf);
    if (last > 0) BIO_write(c.in, buf, static_cast<int>(last));
    if (plaintext != nullptr) {
      char text[4096];
      for (int n; (n = SSL_read(c.ssl.get(), text, sizeof text)) > 0;) plaintext->append(text, static_cast<size_t>(n));
    }
    if (last < 0) return last;
  }
  return last;
}

// The client asks web.test for `path` through the session: the plaintext
// that came back; *last: shuttle's answer.
std::string fetch(Client& c, vc_stream_t* s, const char* path, ssize_t* last = nullptr) {
  std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: web.test\r\n\r\n";
  SSL_write(c.ssl.get(), request.data(), static_cast<int>(request.size()));
  std::string got;
  ssize_t end = shuttle(c, s, &got);
  if (last != nullptr) *last = end;
  return got;
}

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The origin's CA is the trust store of the engine's TLS client.
    static char path[] = "/tmp/vindle-mitm-session-ca-XXXXXX";
    int fd = mkstemp(path);
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, origin_ca().cert.get());
    fclose(f);
    setenv("SSL_CERT_FILE", path, 1);
  }
  static Authority& origin_ca() {
    static Authority a;
    return a;
  }
  // The engines of a test share one services object, as the helper's do;
  // sessions without an engine count in a state of the test's own.
  void SetUp() override {
    services_ = vc_services_new();
    ASSERT_NE(services_, nullptr);
    interception_ = vc_services_interception(services_);
    state_ = std::make_unique<vc::mitm::InterceptState>(*interception_);
    ASSERT_EQ(root_.install(interception_->certificates), 0);
  }
  void TearDown() override {
    state_.reset();
    vc_services_free(services_);
  }
  int rejected(const char* host) const { return interception_->certificates.host_rejected(host) ? 1 : 0; }

  // An origin for `name` whose certificate says `cert_host`.
  vc_stream_t* origin(const char* cert_host, std::string response, bool close_after = false) {
    auto key = generateP256Key();
    auto cert = buildLeafCertificate(cert_host, key.get(), origin_ca().cert.get(), origin_ca().key.get(),
                                     std::chrono::system_clock::now());
    origin_ctx_.reset(SSL_CTX_new(TLS_method()));
    SSL_CTX_use_certificate(origin_ctx_.get(), cert.get());
    SSL_CTX_use_PrivateKey(origin_ctx_.get(), key.get());
    return (new Origin(origin_ctx_.get(), std::move(response), close_after))->record();
  }

  Authority root_;
  bssl::UniquePtr<SSL_CTX> origin_ctx_;
  vc_services_t* services_ = nullptr;
  vc_interception_services_t* interception_ = nullptr;
  std::unique_ptr<vc::mitm::InterceptState> state_;
};

const char kResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::vector<uint8_t> kHttp11 = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

TEST_F(SessionTest, RelaysOneExchangeAndEndsAfterCloseNotify) {
  vc_stream_t* s = vc::mitm::new_session(*state_, origin("web.test", kResponse, true), "web.test", 443);
  ASSERT_NE(s, nullptr);
  Client c(root_.cert.get(), "web.test", kHttp11);
  EXPECT_EQ(s->write(s, nullptr, 0), 0);  // pumps without adding anything
  shuttle(c, s);
  ASSERT_EQ(SSL_do_handshake(c.ssl.get()), 1);
  const uint8_t* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(c.ssl.get(), &alpn, &alpn_len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpn), alpn_len), "http/1.1");
  EXPECT_EQ(s->handshake(s), 0);
  ssize_t last = 0;
  EXPECT_EQ(fetch(c, s, "/", &last), kResponse);
  EXPECT_LT(last, 0);  // the rest, then the end
  s->close(s);
}

// A session belongs to the engine it is made for: it counts there while it
// lives, and not in another engine's state or in a state of no engine.
TEST_F(SessionTest, ASessionCountsInTheEngineItWasMadeFor) {
  vc_engine_t* a = vc_engine_new_in(services_);
  vc_engine_t* b = vc_engine_new_in(services_);
  auto live = [](vc_engine_t* engine) {
    size_t sessions = 0;
    vc_mitm_stats(engine, &sessions, nullptr, nullptr);
    return sessions;
  };
  const size_t detached = state_->sessions.load();
  vc_stream_t* s = vc_mitm_new(a, origin("web.test", kResponse), "web.test", 443);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(live(a), 1u);
  EXPECT_EQ(live(b), 0u);
  EXPECT_EQ(state_->sessions.load(), detached);
  EXPECT_EQ(live(nullptr), 0u);
  s->close(s);
  EXPECT_EQ(live(a), 0u);
  vc_engine_free(a);
  vc_engine_free(b);
}

TEST_F(SessionTest, ClientOfferingOnlyH2GetsNoAlpnAndHttp11Works) {
  vc_stream_t* s = vc::mitm::new_session(*state_, origin("web.test", kResponse), "web.test", 443);
  ASSERT_NE(s, nullptr);
  Client c(root_.cert.get(), "web.test", {2, 'h', '2'});
  shuttle(c, s);
  ASSERT_EQ(SSL_do_handshake(c.ssl.get()), 1);
  const uint8_t* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(c.ssl.get(), &alpn, &alpn_len);
  EXPECT_EQ(alpn_len, 0u);
  EXPECT_EQ(fetch(c, s, "/"), kResponse);
  s->close(s);
}

TEST_F(SessionTest, ClientRefusingTheRootMarksTheHostOnce) {
  interception_->certificates.forget_rejected();
  Authority stranger;
  for (int attempt = 0; attempt < 2; ++attempt) {
    vc_stream_t* s = vc::mitm::new_session(*state_, origin("web.test", kResponse), "refuse.test", 443);
    ASSERT_NE(s, nullptr);
    Client c(stranger.cert.get(), "refuse.test", kHttp11);
    EXPECT_LT(shuttle(c, s), 0);
    EXPECT_EQ(vc::mitm::setup_failure(s).side, vc::mitm::SetupFailure::kClient);
    s->close(s);
    EXPECT_EQ(rejected("refuse.test"), 1);
  }
  EXPECT_EQ(rejected("other.test"), 0);
}

TEST_F(SessionTest, OriginCertificateTheTrustStoreRefusesFailsTheSession) {
  vc_stream_t* s = vc::mitm::new_session(*state_, origin("not-this.test", kResponse), "web.test", 443);
  ASSERT_NE(s, nullptr);
  Client c(root_.cert.get(), "web.test", kHttp11);
  EXPECT_LT(shuttle(c, s), 0);
  EXPECT_EQ(rejected("web.test"), 0);  // the client did nothing wrong
  vc::mitm::SetupFailure failure = vc::mitm::setup_failure(s);
  EXPECT_EQ(failure.side, vc::mitm::SetupFailure::kOrigin);
  EXPECT_TRUE(failure.reason.starts_with("certificate verification failed: ")) << failure.reason;
  s->close(s);
}

// The host's callbacks, set on the engine, decide which flows its sessions
// take and hear what they relayed; sessions without an engine hear neither.
TEST_F(SessionTest, TheEnginesCallbacksChooseFlowsAndHearExchanges) {
  struct Heard {
    std::vector<std::string> asked;
    std::vector<std::string> logged;  // "host url status"
  };
  Heard heard, detached;
  const auto ask = [](void* ud, const char* host, uint16_t) -> int32_t {
    static_cast<Heard*>(ud)->asked.emplace_back(host);
    return std::string(host) == "web.test" ? 1 : 0;
  };
  const auto log = [](void* ud, const char*, const char* host, const char* url, int32_t status, const char*,
                      const char*, const uint8_t*, uint32_t, const uint8_t*, uint32_t) {
    static_cast<Heard*>(ud)->logged.push_back(std::string(host) + " " + url + " " + std::to_string(status));
  };
  state_->http_log_ud.store(&detached);
  state_->http_log.store(log);
  vc_engine_t* engine = vc_engine_new_in(services_);
  ASSERT_NE(engine, nullptr);
  vc_engine_set_intercept_callback(engine, ask, &heard);
  vc_engine_set_http_log_callback(engine, log, &heard);

  bool intercepted = true;
  vc_stream_t* plain = origin("other.test", kResponse);
  EXPECT_EQ(vc::mitm::intercept_if_wanted(engine, plain, "other.test", 443, intercepted), plain);
  EXPECT_FALSE(intercepted);
  plain->close(plain);

  vc_stream_t* s = vc::mitm::intercept_if_wanted(engine, origin("web.test", kResponse, true), "web.test", 443,
                                                 intercepted);
  ASSERT_TRUE(intercepted);
  Client c(root_.cert.get(), "web.test", kHttp11);
  shuttle(c, s);
  ASSERT_EQ(SSL_do_handshake(c.ssl.get()), 1);
  EXPECT_EQ(fetch(c, s, "/a"), kResponse);
  s->close(s);
  vc_engine_free(engine);
  state_->http_log.store(nullptr);

  EXPECT_EQ(heard.asked, (std::vector<std::string>{"other.test", "web.test"}));
  ASSERT_EQ(heard.logged.size(), 1u);
  EXPECT_NE(heard.logged[0].find("/a 200"), std::string::npos) << heard.logged[0];
  EXPECT_TRUE(detached.logged.empty());
}

TEST_F(SessionTest, NoRootNoSession) {
  vc_mitm_set_ca(interception_, nullptr, 0, nullptr, 0);
  vc_stream_t* inner = origin("web.test", kResponse);
  EXPECT_EQ(vc::mitm::new_session(*state_, inner, "web.test", 443), nullptr);
  EXPECT_EQ(vc::mitm::new_session(*state_, inner, "", 443), nullptr);
  EXPECT_EQ(vc_mitm_new(nullptr, inner, "web.test", 443), nullptr) << "no engine, no session";
  inner->close(inner);  // still the caller's
}

}  // namespace
