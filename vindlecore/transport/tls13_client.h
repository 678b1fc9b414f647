// An in-house TLS 1.3 client on BoringSSL's libcrypto, over a bare socket
// transport. It exists for layers that must shape the ClientHello beyond
// what the TLS library lets a caller touch (the session id and the X25519
// key share of REALITY): the hello is serialised here from a browser row
// (GREASE, extension order, cipher and signature lists, SNI, ALPN) and
// handed to the owner before it is sent or hashed.
//
// Supported: X25519 only (a HelloRetryRequest fails the handshake),
// AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305; Ed25519, ECDSA and RSA-PSS
// CertificateVerify. Change-cipher-spec records are skipped, record padding
// stripped, KeyUpdate answered, session tickets ignored. The certificate
// chain is not verified here: the owner judges the leaf (`check_leaf`).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <openssl/aead.h>
#include <openssl/digest.h>

#include <string>
#include <vector>

#include "stream/out_queue.h"
#include "stream/socket_layers.h"

namespace vc::tls13 {

// RFC 8446 section 7.1 helpers; `hash` is SHA-256 or SHA-384.
bool expand_label(const EVP_MD* hash, const uint8_t* secret, const char* label, const uint8_t* context,
                  size_t context_len, uint8_t* out, size_t out_len);
bool extract(const EVP_MD* hash, const uint8_t* salt, const uint8_t* ikm, size_t ikm_len, uint8_t* out);
// Derive-Secret(secret, label, messages) given the transcript hash.
bool derive_secret(const EVP_MD* hash, const uint8_t* secret, const char* label, const uint8_t* transcript_hash,
                   uint8_t* out);

// The handshake secrets from the shared key and the hash of ClientHello..ServerHello.
struct HandshakeSecrets {
  uint8_t handshake[48], client[48], server[48], master[48];
};
bool handshake_secrets(const EVP_MD* hash, const uint8_t* shared, size_t shared_len, const uint8_t* hello_hash,
                       HandshakeSecrets& out);

// One direction's record protection.
struct TrafficKeys {
  uint8_t key[32];
  size_t key_len = 0;
  uint8_t iv[12];
};
bool traffic_keys(const EVP_MD* hash, const EVP_AEAD* aead, const uint8_t* secret, TrafficKeys& out);

// The ClientHello rows: 0 chrome, 1 firefox, 2 safari, 3 ios, 4 edge, 5 random.
struct HelloOptions {
  const char* server_name = nullptr;
  std::vector<uint8_t> alpn;  // wire list
  uint32_t fingerprint = 0;
};

class Client {
 public:
  // Callbacks of the owner.
  struct Hooks {
    // The serialised ClientHello (handshake header included), writable,
    // before it is sent or hashed; the X25519 private key of its share.
    virtual void seal_client_hello(uint8_t* message, size_t length, const uint8_t x25519_private[32]) = 0;
    // The leaf certificate (DER); false fails the handshake.
    virtual bool check_leaf(const uint8_t* der, size_t length) = 0;
    // Each handshake message sent or received (content type 22) and each
    // alert received during the handshake (21), for diagnostics.
    virtual void on_message(bool /*outgoing*/, uint8_t /*content_type*/, const uint8_t* /*bytes*/, size_t /*length*/) {}

   protected:
    ~Hooks() = default;
  };

  Client(vc_sock_io_t* io, const HelloOptions& options, Hooks* hooks, const char* tag);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 1 done, 0 waiting for the socket, -1 failed (sticky).
  int step();
  // Bytes read; 0 nothing yet; -1 at the end (close_notify or TCP close,
  // once drained) or on failure.
  ssize_t read(uint8_t* buffer, size_t capacity);
  // Bytes taken (queued); 0 when the queue is full; -1 on failure.
  ssize_t write(const uint8_t* bytes, size_t length);
  // Sends what is queued; the bytes still queued, or -1.
  int flush();
  // Decrypted bytes not read yet.
  size_t pending() const { return plain_.size() - plain_pos_; }
  bool done() const { return state_ == State::kDone; }
  bool wants_write() const { return out_.queued() > 0; }
  const char* alpn() const { return alpn_; }
  // Sends close_notify (best effort).
  void close_notify();

 private:
  enum class State { kStart, kServerHello, kEncrypted, kDone, kFailed };

  int fail(const char* what);
  bool build_hello();
  // Reads one whole record into in_; 1 got one, 0 would block, -1 end/error.
  int read_record();
  // Decrypts in_ in place: the content type, data and length; false on a bad record.
  bool open_record(uint8_t* type, const uint8_t** data, size_t* len);
  bool seal_record(uint8_t type, const uint8_t* data, size_t len);
  int push();
  bool on_server_hello(const uint8_t* msg, size_t len);
  // One whole handshake message under the handshake keys; -1 fails.
  int on_encrypted_message(const uint8_t* msg, size_t len);
  bool on_post_handshake(const uint8_t* msg, size_t len);
  void transcript_add(const uint8_t* msg, size_t len);
  void transcript_hash(uint8_t* out);
  bool set_keys(bool write, const uint8_t* secret);

  vc_sock_io_t* io_;
  Hooks* hooks_;
  HelloOptions options_;
  const char* tag_;
  State state_ = State::kStart;
  uint8_t random_[32];
  uint8_t session_id_[32];
  uint8_t x25519_private_[32];
  std::vector<uint8_t> hello_;
  const EVP_MD* hash_ = nullptr;
  const EVP_AEAD* aead_ = nullptr;
  size_t hash_len_ = 0;
  EVP_MD_CTX* transcript_ = nullptr;
  HandshakeSecrets secrets_{};
  uint8_t client_secret_[48], server_secret_[48];
  EVP_AEAD_CTX read_ctx_, write_ctx_;
  bool read_ready_ = false, write_ready_ = false;
  uint8_t read_iv_[12], write_iv_[12];
  uint64_t read_seq_ = 0, write_seq_ = 0;
  // Input: one record at a time, never more than it (the owner may take
  // the socket over after the last one).
  uint8_t in_[5 + 16384 + 256];
  size_t in_have_ = 0;
  // Handshake messages being reassembled.
  std::vector<uint8_t> hs_;
  std::vector<uint8_t> leaf_;
  bool got_cert_ = false, got_verify_ = false;
  std::vector<uint8_t> plain_;
  size_t plain_pos_ = 0;
  bool peer_closed_ = false;
  OutQueue out_;
  OutQueue early_;  // the owner's bytes written before the handshake ended
  char alpn_[32] = "";
};

}  // namespace vc::tls13
