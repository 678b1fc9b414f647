// The auth_aes128_md5 / auth_aes128_sha1 protocol stage of ShadowsocksR:
// the client's identity (user id and key, the process-wide client id and
// connection counter), the framing of outgoing data into authenticated
// packets and the checking of the server's packets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

namespace vc::ssr {

// The client id and the connection id of a new connection.
struct ClientIdentity {
  uint32_t client_id = 0;
  uint32_t connection_id = 0;
};

// The client ids of one engine: a connection made with the same cipher key
// as the last one continues its connection counter under its client id;
// another key starts a new client id. Any thread.
class ClientIds {
 public:
  ClientIdentity next(const uint8_t* key, size_t key_len);

 private:
  std::mutex mu_;
  uint8_t key_[64]{};
  size_t key_len_ = 0;
  bool seen_ = false;
  ClientIdentity last_;
};

class AuthAes128 {
 public:
  // sha1 picks HMAC-SHA1, else HMAC-MD5. protocol_param "uid:key" names the
  // user (its key hashed with the same digest); otherwise the user key is
  // the cipher key and the user id random. The identity comes from ids
  // (null: a new client id of its own).
  AuthAes128(bool sha1, const uint8_t* key, size_t key_len, const char* protocol_param, ClientIds* ids);
  ~AuthAes128();

  // Frames one write's bytes; the first call carries the authentication
  // block (send_iv is this direction's cipher IV). False when a packet
  // would not fit.
  bool wrap(const uint8_t* data, size_t len, const uint8_t* send_iv, size_t iv_len, std::vector<uint8_t>& out);
  // Takes decrypted bytes; whole packets' data is appended to out. False on
  // a bad tag or length.
  bool unwrap(const uint8_t* data, size_t len, std::vector<uint8_t>& out);

  uint32_t client_id() const { return ident_.client_id; }
  uint32_t connection_id() const { return ident_.connection_id; }

 private:
  void mac(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len, uint8_t* out) const;
  bool pack(const uint8_t* data, size_t len, size_t remaining, std::vector<uint8_t>& out);

  bool sha1_;
  uint8_t key_[32]{};
  size_t key_len_;
  uint8_t user_key_[32]{};
  size_t user_key_len_;
  uint32_t user_id_ = 0;
  ClientIdentity ident_;
  uint32_t pack_id_ = 0, recv_id_ = 1;
  bool header_sent_ = false;
  std::vector<uint8_t> plain_in_;
};

}  // namespace vc::ssr
