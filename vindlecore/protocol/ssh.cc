#include "protocol/ssh.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <openssl/rand.h>

#include "common/log.h"
#include "common/process_services.h"
#include "protocol/protocol_registry.h"
#include "protocol/ssh_library.h"

namespace vc {
namespace {

constexpr size_t kPoolMax = 24;
constexpr int kPreferredChannels = 7;  // active channels before a session counts as busy
constexpr uint64_t kSetupTimeoutS = 20;
constexpr uint64_t kOpenTimeoutS = 5;
constexpr uint64_t kKeepaliveS = 30;
constexpr uint64_t kIdleFactor = 10;

uint64_t monotonic_s() { return monotonic_ms() / 1000; }

enum State { kNew, kKeyExchange, kVerified, kAuthenticated };

class SshChannel;

struct Session final : ssh::PooledSession {
  ~Session() override {
    if (ssh != nullptr) {
      ssh_disconnect(ssh);
      ssh_free(ssh);
    }
    std::fill(password.begin(), password.end(), '\0');
    std::fill(private_key.begin(), private_key.end(), '\0');
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (key != nullptr) ssh_key_free(key);
  }
  StreamPtr inner;  // the dialled socket; libssh works on a duplicate of its descriptor
  int fd = -1;
  ssh_session ssh = nullptr;
  bool tcp_connected = false;
  State state = kNew;
  bool dead = false;
  int active = 0;
  uint64_t handshake_started = 0, last_activity = 0, last_keepalive = 0;
  bool keepalive_on = false;
  std::string user, password, server, host_key, host_key_algorithms;
  std::string private_key, passphrase;
  ssh_key key = nullptr;  // read from private_key before the first authentication
  bool key_refused = false;
  uint16_t port = 0;
  bool trust_first_use = false;
  ssh::KnownHosts* known = nullptr;  // the pool's (null: no key is trusted on first use)
  SshChannel* opening = nullptr;
  bool no_more_channels = false;
  unsigned opened = 0;
  unsigned channel_limit = 16;
  uint64_t (*clock_s)() = &monotonic_s;
  uint64_t now_s() const { return clock_s(); }
};

Session* session_of(const std::unique_ptr<ssh::PooledSession>& p) { return static_cast<Session*>(p.get()); }

std::string user_of(const vc_ssh_settings_t* s) {
  return s->user != nullptr && s->user[0] != '\0' ? std::string(s->user) : std::string("root");
}
// The settings are taken whole; a cut key or password would only fail later
// in a way that is hard to trace.
std::string text(const char* t) { return t != nullptr ? std::string(t) : std::string(); }

bool same_outbound(const Session& s, const vc_ssh_settings_t* o) {
  return s.server == text(o->server) && s.port == o->port && s.user == user_of(o) &&
         s.password == text(o->password) && s.host_key == text(o->host_key) &&
         s.private_key == text(o->private_key) && s.passphrase == text(o->private_key_passphrase) &&
         s.trust_first_use == (o->trust_first_use != 0) &&
         s.host_key_algorithms == text(o->host_key_algorithms);
}

bool can_take(const Session& s) {
  return !s.dead && !s.no_more_channels && s.opening == nullptr && s.opened <= s.channel_limit;
}

void fail(Session& s, const char* why) {
  vc_logf(4, "[SSH] error: %s", why);
  s.dead = true;
}


std::string host_entry(const Session& s) { return "[" + s.server + "]:" + std::to_string(s.port); }

// Checks the server's key before any password goes out.
bool verify_host_key(Session& s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s.ssh, &key) != SSH_OK) {
    fail(s, "server host key unavailable");
    return false;
  }
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len);
  ssh_key_free(key);
  if (rc != SSH_OK) {
    fail(s, "server host key unavailable");
    return false;
  }
  char* printed = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
  ssh_clean_pubkey_hash(&hash);
  if (printed == nullptr) {
    fail(s, "server host key unavailable");
    return false;
  }
  std::string fingerprint = ssh::bare_fingerprint(printed);
  ssh_string_free_char(printed);
  std::string expected = !s.host_key.empty() ? ssh::bare_fingerprint(s.host_key) : std::string();
  bool remembered = false;
  if (expected.empty() && s.trust_first_use) {
    expected = s.known != nullptr ? s.known->fingerprint(host_entry(s)) : std::string();
    remembered = !expected.empty();
    if (expected.empty()) {
      if (s.known == nullptr || !s.known->remember(host_entry(s), fingerprint)) {
        vc_logf(4, "[SSH] error: cannot store host key (SHA256:%s) in %s", fingerprint.c_str(),
                s.known != nullptr ? s.known->path().c_str() : "no known-hosts file");
        s.dead = true;
        return false;
      }
      vc_logf(3, "[SSH] host key of %s trusted on first use (SHA256:%s)", host_entry(s).c_str(), fingerprint.c_str());
      return true;
    }
  }
  if (expected.empty()) {
    vc_logf(4, "[SSH] error: host key not trusted (SHA256:%s): pin it in the outbound or allow trust on first use",
            fingerprint.c_str());
    s.dead = true;
    return false;
  }
  if (expected != fingerprint) {
    if (remembered) {
      vc_logf(4,
              "[SSH] error: host key of %s changed: the server shows SHA256:%s, remembered SHA256:%s in %s — refused; "
              "if the server's key was replaced, set the new key in the server or remove its line from that file",
              host_entry(s).c_str(), fingerprint.c_str(), expected.c_str(), s.known->path().c_str());
    } else {
      vc_logf(4,
              "[SSH] error: host key of %s changed: the server shows SHA256:%s, the server's host key is "
              "SHA256:%s — refused; if the server's key was replaced, set the new key in the server",
              host_entry(s).c_str(), fingerprint.c_str(), expected.c_str());
    }
    s.dead = true;
    return false;
  }
  return true;
}

// Drives the session towards authentication: 0 done, 1 in progress, -1 failed.
int session_step(Session& s) {
  if (s.dead) return -1;
  if (s.state == kAuthenticated) return 0;
  uint64_t now = s.now_s();
  if (s.state == kNew) {
    std::string unloaded;
    if (!ssh::ssh_library_ready(&unloaded)) {
      fail(s, unloaded.c_str());
      return -1;
    }
    s.ssh = ssh_new();
    if (s.ssh == nullptr) {
      fail(s, "session_init failed");
      return -1;
    }
    int fd = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    int port = s.port;
    int no = 0;
    if (fd < 0 || ssh_options_set(s.ssh, SSH_OPTIONS_FD, &fd) != SSH_OK) {
      if (fd >= 0) ::close(fd);
      fail(s, "session_init failed");
      return -1;
    }
    ssh_options_set(s.ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s.ssh, SSH_OPTIONS_HOST, s.server.c_str());
    ssh_options_set(s.ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.ssh, SSH_OPTIONS_USER, s.user.c_str());
    // A pin of a known key type asks for that key, so a server holding
    // several keys shows the pinned one.
    if (!s.host_key_algorithms.empty()) ssh_options_set(s.ssh, SSH_OPTIONS_HOSTKEYS, s.host_key_algorithms.c_str());
    // AES-GCM first: libgcrypt runs it on the CPU's AES instructions, well
    // ahead of its ChaCha20-Poly1305. A server without it picks the next.
    static const char kCiphers[] =
        "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr";
    ssh_options_set(s.ssh, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
    ssh_options_set(s.ssh, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
    ssh_set_blocking(s.ssh, 0);
    s.handshake_started = now;
    s.state = kKeyExchange;
    vc_logf(2, "[SSH] session handshake (user=%s)", s.user.c_str());
  }
  if (now - s.handshake_started > kSetupTimeoutS) {
    fail(s, "session handshake timed out");
    return -1;
  }
  if (!s.tcp_connected) {
    pollfd p{s.fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 1;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      fail(s, "tcp connect to server failed");
      return -1;
    }
    s.tcp_connected = true;
  }
  if (s.state == kKeyExchange) {
    int rc = ssh_connect(s.ssh);
    if (rc == SSH_AGAIN) return 1;
    if (rc != SSH_OK) {
      fail(s, "key exchange failed");
      return -1;
    }
    if (!verify_host_key(s)) return -1;
    s.state = kVerified;
  }
  int rc = SSH_AUTH_DENIED;
  if (!s.private_key.empty() && !s.key_refused) {
    if (s.key == nullptr &&
        ssh_pki_import_privkey_base64(s.private_key.c_str(), s.passphrase.empty() ? nullptr : s.passphrase.c_str(),
                                      nullptr, nullptr, &s.key) != SSH_OK) {
      fail(s, "the private key cannot be read (wrong passphrase or not a key)");
      return -1;
    }
    rc = ssh_userauth_publickey(s.ssh, nullptr, s.key);
    if (rc == SSH_AUTH_AGAIN) return 1;
    if (rc != SSH_AUTH_SUCCESS) {
      // The server refused the key: the password, when there is one, next.
      s.key_refused = true;
      if (s.password.empty()) {
        fail(s, "public key authentication failed");
        return -1;
      }
    }
  }
  if (rc != SSH_AUTH_SUCCESS) {
    rc = ssh_userauth_password(s.ssh, nullptr, s.password.c_str());
    if (rc == SSH_AUTH_AGAIN) return 1;
    if (rc != SSH_AUTH_SUCCESS) {
      fail(s, "password authentication failed");
      return -1;
    }
  }
  s.state = kAuthenticated;
  vc_logf(2, "[SSH] session established (user=%s)", s.user.c_str());
  s.keepalive_on = true;
  s.last_activity = s.last_keepalive = now;
  return 0;
}

void remove_session(Session* s) {
  if (s->pool != nullptr) s->pool->remove(s);
  else delete s;
}

class SshChannel final : public LayerBase<SshChannel> {
 public:
  explicit SshChannel(Session* s) : session_(s) { bind_optional(); }
  ~SshChannel() {
    Session* s = session_;
    if (s->opening == this) {
      // An open abandoned half-way may still be answered: no new channels
      // go to this session.
      s->no_more_channels = true;
      s->opening = nullptr;
    }
    if (channel_ != nullptr) {
      if (established_ && !s->dead) ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    if (--s->active == 0) remove_session(s);
  }

  void set_target(const vc_target_t& t) {
    host_ = target_text(t);
    port_ = t.port;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    Session& s = *session_;
    if (s.state == kAuthenticated && s.keepalive_on && !s.dead) {
      uint64_t now = s.now_s();
      if (now - s.last_activity > kIdleFactor * kKeepaliveS) {
        fail(s, "session idle timeout");
        return VC_IO_FAILED;
      }
      if (now - s.last_keepalive >= kKeepaliveS) {
        if (ssh_send_ignore(s.ssh, "") != SSH_OK) {
          fail(s, "keepalive send failed");
          return VC_IO_FAILED;
        }
        s.last_keepalive = now;
      }
    }
    int st = setup();
    if (st < 0) return VC_IO_FAILED;
    if (st > 0) return 0;
    uint32_t want = cap > 65536 ? 65536 : static_cast<uint32_t>(cap);
    send_eof();
    int n = ssh_channel_read_nonblocking(channel_, buf, want, 0);
    if (n == SSH_EOF) return VC_IO_FAILED;
    if (n < 0) {
      fail(s, "channel read failed");
      return VC_IO_FAILED;
    }
    if (n == 0) return ssh_channel_is_eof(channel_) ? VC_IO_FAILED : 0;
    s.last_activity = s.now_s();
    return n;
  }

  ssize_t write(const uint8_t* bytes, size_t length) {
    int st = setup();
    if (st < 0) return VC_IO_FAILED;
    if (st > 0 || length == 0) return 0;
    // Only what the peer's window takes: the rest waits in the owner's buffer.
    uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0) {
      ssh_channel_poll(channel_, 0);  // takes a pending window adjustment
      return 0;
    }
    uint32_t n = length > window ? window : static_cast<uint32_t>(length);
    int w = ssh_channel_write(channel_, bytes, n);
    if (w == SSH_AGAIN || w == 0) return 0;
    if (w < 0) return VC_IO_FAILED;
    session_->last_activity = session_->now_s();
    return w;
  }

  int flush() {
    if (!eof_pending_) return 0;
    int st = setup();
    if (st < 0) return -1;
    if (st == 0) send_eof();
    return eof_pending_ ? 1 : 0;
  }

  // The client finished sending: the channel's EOF, SSH's own half-close,
  // once the channel is open; the answer goes on until the server's end.
  void shutdown_write() {
    if (eof_sent_) return;
    eof_pending_ = true;
    if (setup() == 0) send_eof();
  }

 private:
  void send_eof() {
    if (!eof_pending_ || !established_ || channel_ == nullptr || dead_ || session_->dead) return;
    if (ssh_channel_send_eof(channel_) == SSH_ERROR) return;
    eof_pending_ = false;
    eof_sent_ = true;
    vc_log(1, "[SSH] channel EOF sent (end of sending)");
  }

  // 0 established, 1 in progress, -1 failed.
  int setup() {
    Session& s = *session_;
    if (dead_ || s.dead) return -1;
    int st = session_step(s);
    if (st < 0) {
      dead_ = true;
      return -1;
    }
    if (st > 0) return 1;
    if (established_) return 0;
    uint64_t now = s.now_s();
    if (!s.no_more_channels) {
      if (s.opening != nullptr && s.opening != this) return 1;
      if (s.opening == nullptr) {
        s.opening = this;
        open_started_ = now;
      }
    } else if (s.opening != this) {
      dead_ = true;
      return -1;
    }
    if (channel_ == nullptr) channel_ = ssh_channel_new(s.ssh);
    int rc = channel_ != nullptr ? ssh_channel_open_forward(channel_, host_.c_str(), port_, "127.0.0.1", 0) : SSH_ERROR;
    if (rc == SSH_OK) {
      s.opening = nullptr;
      established_ = true;
      s.last_activity = now;
      vc_logf(2, "[SSH] channel established → %s:%d", host_.c_str(), port_);
      return 0;
    }
    if (rc == SSH_AGAIN) {
      if (now - open_started_ <= kOpenTimeoutS) return 1;
      vc_log(4, "[SSH] error: direct-tcpip channel open timed out");
      s.no_more_channels = true;
    } else {
      vc_log(4, "[SSH] error: direct-tcpip channel open failed");
    }
    s.opening = nullptr;
    dead_ = true;
    return -1;
  }

  Session* session_;
  ssh_channel channel_ = nullptr;
  std::string host_;
  uint16_t port_ = 0;
  bool established_ = false, dead_ = false;
  bool eof_pending_ = false, eof_sent_ = false;  // the client's end of sending
  uint64_t open_started_ = 0;
};

vc_stream_t* attach(Session* s) {
  auto* c = new (std::nothrow) SshChannel(s);
  if (c == nullptr) return nullptr;
  ++s->active;
  ++s->opened;
  return c->record();
}

// The session of the pool a new channel joins, or null.
Session* pick(const ssh::Pool& pool, const vc_ssh_settings_t* o, bool waive_bound) {
  Session* best = nullptr;
  for (const auto& p : pool.sessions()) {
    Session* s = session_of(p);
    if (!same_outbound(*s, o) || !can_take(*s)) continue;
    if (!waive_bound && s->active > kPreferredChannels) continue;
    if (best == nullptr || s->active < best->active) best = s;
  }
  return best;
}

uint32_t random_u32() {
  uint32_t v = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&v), sizeof v);
  return v;
}

}  // namespace

namespace ssh {

Pool::Pool(KnownHosts* known) : known_(known) {}
Pool::~Pool() = default;

bool Pool::has_free(const vc_ssh_settings_t* o) const {
  return o != nullptr && pick(*this, o, sessions_.size() >= kPoolMax) != nullptr;
}

vc_stream_t* Pool::open(const vc_ssh_settings_t* o) {
  if (o == nullptr) return nullptr;
  Session* s = pick(*this, o, false);
  if (s == nullptr && sessions_.size() >= kPoolMax) s = pick(*this, o, true);
  return s != nullptr ? attach(s) : nullptr;
}

bool Pool::add(std::unique_ptr<PooledSession> s) {
  try {
    sessions_.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s->pool = this;
  sessions_.back() = std::move(s);
  return true;
}

void Pool::remove(const PooledSession* s) {
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].get() != s) continue;
    std::unique_ptr<PooledSession> gone = std::move(sessions_[i]);
    sessions_[i] = std::move(sessions_.back());
    sessions_.pop_back();
    return;
  }
}

}  // namespace ssh

vc_stream_t* ssh::open(Pool* pool, vc_stream_t* inner, int fd, const vc_ssh_settings_t* o) {
  StreamPtr owned(inner);
  if (o == nullptr || (pool != nullptr && pool->size() >= kPoolMax)) return nullptr;
  auto s = std::unique_ptr<Session>(new (std::nothrow) Session);
  if (s == nullptr) return nullptr;
  s->inner = std::move(owned);
  s->fd = fd;
  s->user = user_of(o);
  s->password = text(o->password);
  s->server = text(o->server);
  s->port = o->port;
  s->host_key = text(o->host_key);
  s->trust_first_use = o->trust_first_use != 0;
  s->known = pool != nullptr ? pool->known_hosts() : nullptr;
  s->host_key_algorithms = text(o->host_key_algorithms);
  s->private_key = text(o->private_key);
  s->passphrase = text(o->private_key_passphrase);
  if (o->now_s != nullptr) s->clock_s = o->now_s;
  s->channel_limit = 16 + random_u32() % 16;
  Session* raw = s.get();
  if (pool != nullptr && !pool->add(std::move(s))) return nullptr;
  (void)s.release();  // without a pool its channels own it
  vc_stream_t* c = attach(raw);
  if (c == nullptr) remove_session(raw);
  return c;
}

}  // namespace vc

using namespace vc;

extern "C" void vc_ssh_set_target(vc_stream_t* stream, const vc_target_t* target) {
  if (stream == nullptr || target == nullptr || !SshChannel::is(stream)) return;
  SshChannel::from(stream)->set_target(*target);
}

extern "C" void vc_services_set_ssh_known_hosts_path(vc_services_t* services, const char* path) {
  if (services != nullptr) services->shared->known_hosts->set_path(path);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_ssh_settings_t ssh_settings(const vc_outbound_t* o) {
  // The client's private key rides in the client credential fields.
  return vc_ssh_settings_t{o->server.c_str(),
                           o->port,
                           outbound_user(o),
                           o->password.c_str(),
                           o->ssh_host_key.c_str(),
                           o->ssh_trust_first_use,
                           o->ssh_host_key_algorithms.c_str(),
                           o->client_cert.c_str(),
                           o->client_cert_password.c_str()};
}

// A direct-tcpip channel: on a pooled session with room, else on a new
// session over a dialled socket.
vc_stream_t* connect_ssh(const vc_outbound_t* o, const vc_target_t* target, OutboundDialer& dial, int* fd_out) {
  if (target == nullptr || target->datagram != 0) {
    vc_log(3, "[SSH] error: SSH carries TCP connections only");
    return nullptr;
  }
  if (o->transport != VC_TRANSPORT_TCP || o->security != VC_SECURITY_NONE || !o->plugin.empty()) {
    vc_log(3, "[CHAIN] SSH over another transport is not available in this build — connection refused");
    return nullptr;
  }
  vc_ssh_settings_t settings = ssh_settings(o);
  ssh::Pool* pool = dial.parts().ssh;
  if (pool != nullptr && pool->has_free(&settings)) {
    if (vc_stream_t* c = pool->open(&settings)) {
      vc_log(2, "[CHAIN] SSH session reuse (new channel)");
      vc_ssh_set_target(c, target);
      return c;
    }
  }
  int fd = -1;
  vc_stream_t* sock = dial.tcp(o, &fd);
  if (sock == nullptr) {
    pass_resolving(fd, fd_out);
    return nullptr;
  }
  vc_stream_t* c = ssh::open(pool, sock, fd, &settings);  // takes the socket layer in every case
  if (c == nullptr) return nullptr;
  vc_ssh_set_target(c, target);
  if (fd_out != nullptr) *fd_out = fd;
  return c;
}

}  // namespace

// Its own transport: sessions over a socket of their own, pooled.
extern const ProtocolEntry kSshEntry = {
    .kind = VC_OUT_SSH, .names = {"ssh"}, .tag = "SSH", .connect = &connect_ssh,
    .datagrams = Datagrams::kRefused, .plugin_field = PluginField::kRefused};

}  // namespace vc
