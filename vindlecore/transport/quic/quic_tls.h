// The client side of TLS 1.3 for QUIC connections on GnuTLS: trust (the
// system store, or SSL_CERT_FILE, or a given bundle), the server's name or
// IP address, SHA-256 SPKI pins, certificate checks off on request (pins
// still apply), ALPN and the keying-material exporter.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vc::quic {

struct TlsOptions {
  std::string server_name;   // sent as SNI unless it is an address literal
  std::string verify_name;   // the name (or address) the certificate must carry; empty: server_name
  std::vector<std::string> alpn;  // offered in this order; at least one
  std::string ca_file;       // PEM bundle; empty: SSL_CERT_FILE, else the system store
  std::string spki_pin;      // base64 SHA-256 of the certificate's public key; empty: none
  std::string cert_sha256;   // the 32 bytes of SHA-256 over the certificate (DER); empty: none
  bool allow_insecure = false;  // the chain goes unchecked; the pins above still hold
};

// One client TLS session and its credentials. Stays at a fixed address while
// the session lives (GnuTLS keeps pointers into it).
class ClientTls {
 public:
  ClientTls() = default;
  ~ClientTls();
  ClientTls(const ClientTls&) = delete;
  ClientTls& operator=(const ClientTls&) = delete;

  // Makes the session and configures it for ngtcp2's client side; false
  // with *why set on failure.
  bool init(const TlsOptions& options, std::string* why);
  gnutls_session_t session() const { return session_; }
  // Lets ngtcp2's crypto helper find the connection from the session.
  void bind(ngtcp2_crypto_get_conn get_conn, void* user_data);
  // Why the server's certificate was refused; empty when it was not.
  const std::string& verify_error() const { return verify_error_; }
  // The negotiated ALPN, or "" before the handshake.
  std::string selected_alpn() const;
  // RFC 5705 exporter with a context (possibly empty); false on failure.
  bool export_keying_material(uint8_t* out, size_t out_len, const std::string& label,
                              const uint8_t* context, size_t context_len) const;

 private:
  static int verify_cb(gnutls_session_t session);
  int verify();

  // GnuTLS hands ngtcp2 the session's pointer as a connection reference:
  // the reference comes first so that the same pointer also finds this object.
  struct Ref {
    ngtcp2_crypto_conn_ref conn_ref;
    ClientTls* self;
  };
  Ref ref_{};
  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::string verify_name_;
  std::vector<uint8_t> ip_bytes_;
  std::string spki_pin_;
  std::string cert_sha256_;
  bool allow_insecure_ = false;
  std::string verify_error_;
};

// Bytes from the system's random source (retried until it answers).
void fill_random(uint8_t* dest, size_t length);
// A connection id of `length` random bytes (at most NGTCP2_MAX_CIDLEN).
ngtcp2_cid random_cid(size_t length);
// ngtcp2's crypto-helper callbacks of a client connection on GnuTLS, with
// connection ids and random bytes from fill_random.
void set_client_crypto_callbacks(ngtcp2_callbacks& callbacks);

// base64 of SHA-256 over the DER SubjectPublicKeyInfo of a DER certificate;
// "" when it cannot be read.
std::string spki_pin_of(const uint8_t* der, size_t length);

}  // namespace vc::quic
