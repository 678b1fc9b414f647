// SSH client: each flow is one "direct-tcpip" channel; channels share the
// SSH sessions of their engine's pool (one TCP connection each, password
// authentication) made with libssh in non-blocking mode over the socket the
// chain builder dialled.
//
// The server's host key is checked before the password is sent: a pinned
// SHA-256 fingerprint must match; without a pin the first key is trusted and
// remembered only when the outbound asks for it (a 0600 known-hosts file,
// ssh_known_hosts.h);
// otherwise the server is refused and its fingerprint logged for pinning.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/ssh_known_hosts.h"
#include "stream/stream.h"
#include "vindlecore/vindlecore.h"

extern "C" {
typedef struct vc_ssh_settings {
  const char* server;
  uint16_t port;
  const char* user;      // "root" when empty
  const char* password;
  const char* host_key;  // pinned "SHA256:..." fingerprint, or empty
  int32_t trust_first_use;
  const char* host_key_algorithms;  // offered in this order; null or empty: libssh's order
  const char* private_key;             // OpenSSH or PEM text; tried before the password; null or empty: none
  const char* private_key_passphrase;  // null or empty: an unencrypted key
  uint64_t (*now_s)(void);             // a new session's clock in seconds; null: the monotonic clock
} vc_ssh_settings_t;

void vc_ssh_set_target(vc_stream_t* stream, const vc_target_t* target);
// The known-hosts file of trust-on-first-use keys of the engines made in the
// services; empty restores the default ($XDG_DATA_HOME or ~/.local/share,
// then vindleproxy/ssh_known_hosts).
void vc_services_set_ssh_known_hosts_path(vc_services_t* services, const char* path);
}

namespace vc::ssh {

class Pool;

// What a pool knows of a session: the pool that holds it, if any.
struct PooledSession {
  virtual ~PooledSession() = default;
  Pool* pool = nullptr;
};

// The live sessions new channels join (at most 24). A session leaves it with
// its last channel. Loop thread only; the pool outlives the channels on it.
class Pool {
 public:
  // `known`: where keys trusted on first use are looked up and kept (null:
  // nowhere, so that such a server is refused).
  explicit Pool(KnownHosts* known = nullptr);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Whether a session of this server, port, user and password can take one
  // more channel.
  bool has_free(const vc_ssh_settings_t* settings) const;
  // A new channel on the least-loaded such session, or null.
  vc_stream_t* open(const vc_ssh_settings_t* settings);
  size_t size() const { return sessions_.size(); }
  KnownHosts* known_hosts() const { return known_; }

  // For the sessions.
  const std::vector<std::unique_ptr<PooledSession>>& sessions() const { return sessions_; }
  bool add(std::unique_ptr<PooledSession> s);
  // Frees s.
  void remove(const PooledSession* s);

 private:
  std::vector<std::unique_ptr<PooledSession>> sessions_;
  KnownHosts* known_ = nullptr;
};

// A new session over `inner` (the dialled socket layer whose descriptor is
// fd) and its first channel, or null when the pool is full (the inner layer
// is then closed: it is taken in every case). Without a pool the session
// serves this channel alone.
vc_stream_t* open(Pool* pool, vc_stream_t* inner, int fd, const vc_ssh_settings_t* settings);

}  // namespace vc::ssh
