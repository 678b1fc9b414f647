#include "interception/tls_pipe.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace vindle::interception {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string ssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

bool TlsPipe::attach(std::string* why) {
  ssl_.reset(SSL_new(ctx_.get()));
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (!ssl_ || in_ == nullptr || out_ == nullptr) {
    if (in_ != nullptr) BIO_free(in_);
    if (out_ != nullptr) BIO_free(out_);
    in_ = out_ = nullptr;
    *why = "out of memory";
    return false;
  }
  SSL_set_bio(ssl_.get(), in_, out_);
  return true;
}

std::unique_ptr<TlsPipe> TlsPipe::client(const std::string& host, const std::string& trust_file, std::string* why) {
  std::unique_ptr<TlsPipe> p(new TlsPipe());
  p->ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!p->ctx_) {
    *why = ssl_error_text();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(p->ctx_.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(p->ctx_.get(), SSL_VERIFY_PEER, nullptr);
  std::string file = trust_file;
  if (file.empty()) {
    const char* env = std::getenv("SSL_CERT_FILE");
    file = env != nullptr && *env != '\0' ? env : kSystemBundle;
  }
  if (SSL_CTX_load_verify_locations(p->ctx_.get(), file.c_str(), nullptr) != 1) {
    *why = "cannot read the trust store " + file;
    ERR_clear_error();
    return nullptr;
  }
  if (!p->attach(why)) return nullptr;
  SSL_set_connect_state(p->ssl_.get());
  if (SSL_set_tlsext_host_name(p->ssl_.get(), host.c_str()) != 1 || SSL_set1_host(p->ssl_.get(), host.c_str()) != 1) {
    *why = "bad server name";
    return nullptr;
  }
  return p;
}

std::unique_ptr<TlsPipe> TlsPipe::server(EVP_PKEY* key, X509* certificate, std::string* why) {
  std::unique_ptr<TlsPipe> p(new TlsPipe());
  p->ctx_.reset(SSL_CTX_new(TLS_server_method()));
  if (!p->ctx_ || SSL_CTX_set_min_proto_version(p->ctx_.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(p->ctx_.get(), certificate) != 1 || SSL_CTX_use_PrivateKey(p->ctx_.get(), key) != 1 ||
      SSL_CTX_check_private_key(p->ctx_.get()) != 1) {
    *why = ssl_error_text();
    return nullptr;
  }
  if (!p->attach(why)) return nullptr;
  SSL_set_accept_state(p->ssl_.get());
  return p;
}

void TlsPipe::feed(std::span<const std::uint8_t> ciphertext) {
  if (!ciphertext.empty()) BIO_write(in_, ciphertext.data(), static_cast<int>(ciphertext.size()));
}

void TlsPipe::note_error(int rc) {
  long verify = SSL_get_verify_result(ssl_.get());
  int reason = SSL_get_error(ssl_.get(), rc);
  if (verify != X509_V_OK) {
    error_ = std::string("certificate verification failed: ") + X509_verify_cert_error_string(verify);
    ERR_clear_error();
  } else if (reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_SSL) {
    error_ = ssl_error_text();
  } else {
    error_ = "TLS error " + std::to_string(reason);
    ERR_clear_error();
  }
}

TlsPipe::Step TlsPipe::handshake() {
  int rc = SSL_do_handshake(ssl_.get());
  if (rc == 1) return Step::done;
  if (SSL_get_error(ssl_.get(), rc) == SSL_ERROR_WANT_READ) return Step::more;
  note_error(rc);
  return Step::failed;
}

TlsPipe::Step TlsPipe::read(Bytes& plain, bool& ended) {
  ended = false;
  std::uint8_t buf[16384];
  for (;;) {
    int n = SSL_read(ssl_.get(), buf, sizeof buf);
    if (n > 0) {
      plain.insert(plain.end(), buf, buf + n);
      continue;
    }
    int reason = SSL_get_error(ssl_.get(), n);
    if (reason == SSL_ERROR_WANT_READ) return Step::more;
    if (reason == SSL_ERROR_ZERO_RETURN) {
      ended = true;
      return Step::done;
    }
    note_error(n);
    return Step::failed;
  }
}

bool TlsPipe::write(std::span<const std::uint8_t> plain) {
  std::size_t at = 0;
  while (at < plain.size()) {
    int n = SSL_write(ssl_.get(), plain.data() + at, static_cast<int>(std::min<std::size_t>(plain.size() - at, 1 << 20)));
    if (n <= 0) {
      note_error(n);
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void TlsPipe::shutdown() { SSL_shutdown(ssl_.get()); }

Bytes TlsPipe::take_output() {
  Bytes bytes;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (BIO_mem_contents(out_, &data, &length) && length > 0) {
    bytes.assign(data, data + length);
    (void)BIO_reset(out_);
  }
  return bytes;
}

}  // namespace vindle::interception
