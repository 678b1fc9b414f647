#include "interception/tests/tls_pipe.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include "vindlecore/interception_tls.h"

namespace vindle::interception {

namespace {

std::string ssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::unique_ptr<TlsPipe> TlsPipe::attach(bssl::UniquePtr<SSL> ssl, std::string* why) {
  std::unique_ptr<TlsPipe> p(new TlsPipe());
  p->in_ = BIO_new(BIO_s_mem());
  p->out_ = BIO_new(BIO_s_mem());
  if (!ssl || p->in_ == nullptr || p->out_ == nullptr) {
    if (p->in_ != nullptr) BIO_free(p->in_);
    if (p->out_ != nullptr) BIO_free(p->out_);
    *why = "out of memory";
    return nullptr;
  }
  p->ssl_ = std::move(ssl);
  SSL_set_bio(p->ssl_.get(), p->in_, p->out_);
  return p;
}

std::unique_ptr<TlsPipe> TlsPipe::client(const std::string& host, const std::string& trust_file, std::string* why) {
  // Contexts of its own: the end keeps a reference to the one it was made with.
  std::unique_ptr<vc_interception_services_t, decltype(&vc_interception_services_free)> contexts(
      vc_interception_services_new(), &vc_interception_services_free);
  bssl::UniquePtr<SSL> ssl(vc_mitm_origin_end(contexts.get(), host.c_str(), trust_file.c_str()));
  if (!ssl) {
    *why = trust_file.empty() ? "cannot prepare TLS" : "cannot read the trust store " + trust_file;
    ERR_clear_error();
    return nullptr;
  }
  return attach(std::move(ssl), why);
}

std::unique_ptr<TlsPipe> TlsPipe::server(SSL_CTX* context, std::string* why) {
  bssl::UniquePtr<SSL> ssl(context != nullptr ? SSL_new(context) : nullptr);
  if (!ssl) {
    *why = ssl_error_text();
    return nullptr;
  }
  SSL_set_accept_state(ssl.get());
  return attach(std::move(ssl), why);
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
