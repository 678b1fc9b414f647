#include "tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vc::alt {

namespace {

constexpr std::size_t kReadSize = 16 * 1024;
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ssl_error_text() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

Error tls_error(int code, std::string text) { return Error{"TLS", code, std::move(text)}; }

// The connection's TLS state, shared by the stream and its completions so
// that a completion arriving after close finds it alive.
struct State {
  ByteStreamPtr inner;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // bytes from the server, for SSL
  BIO* out = nullptr;  // bytes SSL wrote, for the server
  Bytes inbox = Bytes(kReadSize);
  Bytes outbox;
  bool closed = false;
  bool writing = false;  // a write of the inner stream is pending
  bool eof_ends_stream = false;

  ~State() {
    if (ssl != nullptr) SSL_free(ssl);  // frees both BIOs
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }

  // What SSL wrote, moved out of its BIO.
  Bytes take_output() {
    Bytes bytes;
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (BIO_mem_contents(out, &data, &length) && length > 0) {
      bytes.assign(data, data + length);
      (void)BIO_reset(out);
    }
    return bytes;
  }
};

bool set_up(State& s, const std::string& server_name, bool insecure, std::string* why) {
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (s.ctx == nullptr) {
    *why = ssl_error_text();
    return false;
  }
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(s.ctx, insecure ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') file = kSystemBundle;
  if (SSL_CTX_load_verify_locations(s.ctx, file, nullptr) != 1) {
    ERR_clear_error();
    if (SSL_CTX_set_default_verify_paths(s.ctx) != 1) {
      *why = "no trust store";
      return false;
    }
  }
  s.ssl = SSL_new(s.ctx);
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  if (s.ssl == nullptr || s.in == nullptr || s.out == nullptr) {
    if (s.in != nullptr) BIO_free(s.in);
    if (s.out != nullptr) BIO_free(s.out);
    s.in = s.out = nullptr;
    *why = "out of memory";
    return false;
  }
  SSL_set_bio(s.ssl, s.in, s.out);
  SSL_set_connect_state(s.ssl);
  X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
  in6_addr address6{};
  in_addr address4{};
  bool literal = inet_pton(AF_INET, server_name.c_str(), &address4) == 1 ||
                 inet_pton(AF_INET6, server_name.c_str(), &address6) == 1;
  if (insecure) {
    if (!literal && !server_name.empty() && SSL_set_tlsext_host_name(s.ssl, server_name.c_str()) != 1) {
      *why = "bad server name";
      return false;
    }
  } else if (literal) {
    // An address is checked against the certificate's IP addresses and never sent as SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str()) != 1) {
      *why = "bad server address";
      return false;
    }
  } else {
    if (SSL_set_tlsext_host_name(s.ssl, server_name.c_str()) != 1 || SSL_set1_host(s.ssl, server_name.c_str()) != 1) {
      *why = "bad server name";
      return false;
    }
  }
  return true;
}

// Writes what SSL produced, then runs next.
void flush(const std::shared_ptr<State>& s, std::function<void(std::optional<Error>)> next) {
  Bytes bytes = s->take_output();
  if (bytes.empty()) return next(std::nullopt);
  auto keep = std::make_shared<Bytes>(std::move(bytes));
  s->writing = true;
  s->inner->write_all(*keep, [s, keep, next = std::move(next)](std::optional<Error> error) {
    s->writing = false;
    next(std::move(error));
  });
}

void handshake_step(const std::shared_ptr<State>& s, ConnectDone done);

void handshake_read(const std::shared_ptr<State>& s, ConnectDone done) {
  s->inner->read_some(s->inbox, [s, done = std::move(done)](std::optional<Error> error, std::size_t n) mutable {
    if (s->closed) return done(tls_error(-1, "closed"), nullptr);
    if (error) return done(std::move(error), nullptr);
    if (n == 0) return done(tls_error(-1, "the server closed the connection during the TLS handshake"), nullptr);
    BIO_write(s->in, s->inbox.data(), static_cast<int>(n));
    handshake_step(s, std::move(done));
  });
}

// Reads plaintext: what SSL holds, else the next bytes from the server.
void tls_read(const std::shared_ptr<State>& s, std::span<std::uint8_t> buf, ReadDone done) {
  int n = SSL_read(s->ssl, buf.data(), static_cast<int>(std::min<std::size_t>(buf.size(), INT32_MAX)));
  if (n > 0) {
    boost::asio::post(s->inner->executor(), [done = std::move(done), n] { done(std::nullopt, n); });
    return;
  }
  int reason = SSL_get_error(s->ssl, n);
  if (reason == SSL_ERROR_ZERO_RETURN) {
    boost::asio::post(s->inner->executor(), [done = std::move(done)] { done(std::nullopt, 0); });
    return;
  }
  if (reason != SSL_ERROR_WANT_READ) {
    Error e = tls_error(reason, ssl_error_text());
    boost::asio::post(s->inner->executor(), [done = std::move(done), e] { done(e, 0); });
    return;
  }
  s->inner->read_some(s->inbox, [s, buf, done = std::move(done)](std::optional<Error> error, std::size_t got) mutable {
    if (s->closed) return done(tls_error(-1, "closed"), 0);
    if (error) return done(std::move(error), 0);
    if (got == 0) {
      if (s->eof_ends_stream) return done(std::nullopt, 0);
      return done(tls_error(-1, "the server closed the connection without close_notify"), 0);
    }
    BIO_write(s->in, s->inbox.data(), static_cast<int>(got));
    tls_read(s, buf, std::move(done));
  });
}

class TlsStream final : public ByteStream {
 public:
  explicit TlsStream(std::shared_ptr<State> state) : s_(std::move(state)) {}
  ~TlsStream() override { close(); }

  void read_some(std::span<std::uint8_t> buf, ReadDone done) override { tls_read(s_, buf, std::move(done)); }

  void write_all(std::span<const std::uint8_t> data, WriteDone done) override {
    auto s = s_;
    std::size_t at = 0;
    while (at < data.size()) {
      int n = SSL_write(s->ssl, data.data() + at, static_cast<int>(std::min<std::size_t>(data.size() - at, 1 << 20)));
      if (n <= 0) {
        Error e = tls_error(SSL_get_error(s->ssl, n), ssl_error_text());
        boost::asio::post(s->inner->executor(), [done = std::move(done), e] { done(e); });
        return;
      }
      at += static_cast<std::size_t>(n);
    }
    flush(s, std::move(done));
  }

  void shutdown_write() override {
    // close_notify ends our direction; reading goes on.
    if (s_->closed) return;
    SSL_shutdown(s_->ssl);
    auto s = s_;
    if (s->writing) {
      s->inner->shutdown_write();
      return;
    }
    flush(s, [s](std::optional<Error>) {
      if (!s->closed) s->inner->shutdown_write();
    });
  }

  void close() override {
    if (s_->closed) return;
    s_->closed = true;
    s_->inner->close();
  }

  boost::asio::any_io_executor executor() override { return s_->inner->executor(); }

 private:
  std::shared_ptr<State> s_;
};

void handshake_step(const std::shared_ptr<State>& s, ConnectDone done) {
  int rc = SSL_do_handshake(s->ssl);
  if (rc == 1) {
    flush(s, [s, done = std::move(done)](std::optional<Error> error) mutable {
      if (error) return done(std::move(error), nullptr);
      done(std::nullopt, std::make_unique<TlsStream>(s));
    });
    return;
  }
  int reason = SSL_get_error(s->ssl, rc);
  if (reason != SSL_ERROR_WANT_READ) {
    long verify = SSL_get_verify_result(s->ssl);
    std::string text = verify != X509_V_OK ? std::string("certificate verification failed: ") +
                                                 X509_verify_cert_error_string(verify)
                                           : ssl_error_text();
    // Tell the server why before giving up, when there is an alert to send.
    flush(s, [s, done = std::move(done), reason, text](std::optional<Error>) mutable {
      s->inner->close();
      done(tls_error(reason, text), nullptr);
    });
    return;
  }
  flush(s, [s, done = std::move(done)](std::optional<Error> error) mutable {
    if (error) return done(std::move(error), nullptr);
    handshake_read(s, std::move(done));
  });
}

}  // namespace

void start_tls(ByteStreamPtr inner, const std::string& server_name, ConnectDone done, TlsOptions options) {
  auto s = std::make_shared<State>();
  s->inner = std::move(inner);
  s->eof_ends_stream = options.eof_ends_stream;
  std::string why;
  if (!set_up(*s, server_name, options.allow_insecure, &why)) {
    auto executor = s->inner->executor();
    s->inner->close();
    boost::asio::post(executor, [done = std::move(done), why] { done(tls_error(-1, why), nullptr); });
    return;
  }
  handshake_step(s, std::move(done));
}

void TlsUpstream::connect(boost::asio::any_io_executor executor, const std::string& host, std::uint16_t port,
                          ConnectDone done, std::function<void()>& cancel) {
  std::string name = server_name_;
  inner_.connect(std::move(executor), host, port,
                 [name, done = std::move(done)](std::optional<Error> error, ByteStreamPtr stream) mutable {
                   if (error) return done(std::move(error), nullptr);
                   start_tls(std::move(stream), name, std::move(done));
                 },
                 cancel);
}

}  // namespace vc::alt
