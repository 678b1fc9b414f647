// The tls1.2_ticket_auth disguise of ShadowsocksR: a ClientHello whose
// random and session id prove the key, the server's handshake checked by
// its tags, then the data in TLS application-data records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vc::ssr {

class TlsTicketAuth {
 public:
  // key is the cipher key; client_id the 32 random bytes of this layer.
  TlsTicketAuth(const uint8_t* key, size_t key_len, const uint8_t* client_id);
  ~TlsTicketAuth();

  // The ClientHello naming server_name (no name extension when it is empty
  // or ends in a digit).
  std::vector<uint8_t> client_hello(const std::string& server_name) const;
  // Cuts bytes into application-data records.
  static void records(const uint8_t* data, size_t len, std::vector<uint8_t>& out);

  enum class Step { more, done, bad };
  // Gathers the server's handshake. On done, the ChangeCipherSpec and
  // Finished to send are in reply and bytes past the handshake in rest.
  Step take_server_hello(const uint8_t* data, size_t len, std::vector<uint8_t>& reply, std::vector<uint8_t>& rest);
  // Unwraps whole application-data records into out; false on any other
  // record.
  bool unwrap(const uint8_t* data, size_t len, std::vector<uint8_t>& out);

 private:
  void tag(const uint8_t* data, size_t len, uint8_t out[10]) const;

  uint8_t mac_key_[64]{};
  size_t mac_key_len_;
  std::vector<uint8_t> in_;
};

// The server name of the ClientHello: the obfs parameter up to its first
// comma, else the target's domain, else the cover host.
std::string tls_server_name(const std::string& obfs_param, const char* target_domain, const std::string& cover_host);

}  // namespace vc::ssr
