#include "control_server.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_safety.h"
#include "network_platform.h"

namespace vindle::tunnel {

namespace {

std::error_code errnoError(int value) { return std::error_code(value, std::system_category()); }

PeerCredentials peerCredentials(int fd, bool& ok) {
  PeerCredentials peer;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials;
  if (!ok) return peer;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  std::vector<gid_t> groups(64);
  length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  int result = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length);
  if (result != 0 && errno == ERANGE) {
    groups.resize(length / sizeof(gid_t) + 1);
    length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    result = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length);
  }
  groups.resize(result == 0 ? length / sizeof(gid_t) : 0);
  peer.groups = std::move(groups);
  return peer;
}

}  // namespace

bool ControlServer::isKnownKind(std::string_view kind) {
  for (std::string_view known : {"stats", "reload", "smartdns", "start", "stop", "status"}) {
    if (kind == known) return true;
  }
  return false;
}

ControlServer::ControlServer(ControlServerOptions options, ControlHandler& handler, TunnelLog& log)
    : options_(std::move(options)), handler_(handler), log_(log) {
  if (!options_.group && options_.lookUpDefaultGroup) options_.group = lookupGroup(kHelperGroupName);
}

ControlServer::~ControlServer() { stop(); }

std::error_code ControlServer::start() {
  if (worker_.running()) return {};
  auto address = controlSocketAddress(options_.socketPath);
  if (!address) return std::make_error_code(std::errc::filename_too_long);
  if (auto error = ensureStateDirectory(options_.socketPath.parent_path(), 0750, options_.group)) return error;

  // A socket left by an earlier helper is replaced; anything else is refused.
  struct stat info {};
  if (::lstat(options_.socketPath.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return std::make_error_code(std::errc::file_exists);
    ::unlink(options_.socketPath.c_str());
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errnoError(errno);
  mode_t previous = ::umask(0177);  // nobody can connect before the mode below is set
  int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof(sockaddr_un));
  int bindError = errno;
  ::umask(previous);
  if (bound != 0) return errnoError(bindError);
  if (options_.group && ::chown(options_.socketPath.c_str(), static_cast<uid_t>(-1), *options_.group) != 0) {
    log_.log("Control: cannot give the socket to group " + std::to_string(*options_.group) + ": " +
                 std::strerror(errno),
             TunnelLogLevel::warning);
  }
  if (::chmod(options_.socketPath.c_str(), 0660) != 0) return errnoError(errno);
  if (struct stat made {}; ::lstat(options_.socketPath.c_str(), &made) == 0) {
    socketDevice_ = made.st_dev;
    socketInode_ = made.st_ino;
  }
  if (::listen(fd.get(), 16) != 0) return errnoError(errno);
  listener_ = std::move(fd);
  if (auto error = worker_.start([this] { run(); })) {
    listener_.reset();
    return error;
  }
  return {};
}

void ControlServer::stop() {
  if (worker_.stop()) {
    struct stat now {};
    if (::lstat(options_.socketPath.c_str(), &now) == 0 && now.st_dev == socketDevice_ && now.st_ino == socketInode_)
      ::unlink(options_.socketPath.c_str());
  }
  listener_.reset();
  std::lock_guard lock(clientsMutex_);
  clients_.clear();
}

bool ControlServer::sendTo(int fd, const ControlMessage& message) {
  auto record = encodeControlMessage(message);
  if (record.empty()) return false;
  ssize_t sent = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(record.size());
}

void ControlServer::dropClient(int fd) {
  std::lock_guard lock(clientsMutex_);
  std::erase_if(clients_, [fd](const Client& client) { return client.fd.get() == fd; });
}

void ControlServer::publishState(TunnelState state, std::optional<int> stopReason) {
  publish(ControlMessage{ControlMessageType::event, 0, "state", stateEventBody(state, stopReason)});
}

void ControlServer::publishNotification(const NotificationEvent& notification) {
  publish(ControlMessage{ControlMessageType::event, 0, "notification", notificationEventBody(notification)});
}

void ControlServer::publish(const ControlMessage& event) {
  std::lock_guard lock(clientsMutex_);
  // A client that cannot take the event is behind; it is disconnected rather
  // than allowed to stall the helper.
  std::erase_if(clients_, [&](const Client& client) { return !sendTo(client.fd.get(), event); });
}

int ControlServer::dropIdleClientsLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(clients_, [&](const Client& client) {
    if (now - client.lastActive < options_.idleTimeout) return false;
    log_.log("Control: idle client pid=" + std::to_string(client.peer.pid) + " disconnected", TunnelLogLevel::info);
    return true;
  });
  int wait = -1;
  for (const auto& client : clients_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(client.lastActive + options_.idleTimeout - now);
    int ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0)) + 1;
    if (wait < 0 || ms < wait) wait = ms;
  }
  return wait;
}

void ControlServer::run() {
  std::vector<std::uint8_t> buffer(kControlMaxMessage + 1);
  for (;;) {
    std::vector<pollfd> fds = {{worker_.wakeFd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(clientsMutex_);
      timeout = dropIdleClientsLocked(std::chrono::steady_clock::now());
      for (const auto& client : clients_) fds.push_back({client.fd.get(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fds[i].revents & POLLIN) {
        ssize_t length = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (length > 0) {
          PeerCredentials peer;
          {
            std::lock_guard lock(clientsMutex_);
            for (auto& client : clients_) {
              if (client.fd.get() != fd) continue;
              peer = client.peer;
              client.lastActive = std::chrono::steady_clock::now();
            }
          }
          if (static_cast<size_t>(length) > kControlMaxMessage) {
            log_.log("Control: malformed message from pid=" + std::to_string(peer.pid) + " — too large",
                     TunnelLogLevel::error);
            if (!sendTo(fd, {ControlMessageType::reply, 0, "malformed", "too large"})) dropClient(fd);
            continue;
          }
          std::string_view record(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
          auto decoded = decodeControlMessage(record);
          ControlMessage reply{ControlMessageType::reply, decoded.id, "malformed", decoded.error};
          if (decoded.message && decoded.message->type != ControlMessageType::request) {
            reply.body = "not a request";
          } else if (decoded.message) {
            std::string kind = normalizeControlKind(decoded.message->kind);
            if (kind.empty()) {
              reply.body = "empty kind";
            } else if (!isKnownKind(kind)) {
              log_.log("Unsupported app message: " + kind, TunnelLogLevel::error);
              reply.kind = "unsupported";
              reply.body = kind;
            } else {
              ControlResult result = handler_.handle({kind, decoded.message->body, peer});
              reply.kind = result.ok ? "ok" : "error";
              reply.body = std::move(result.body);
              if (reply.body.size() > kControlMaxMessage - kControlHeaderSize - 8) {
                reply = {ControlMessageType::reply, decoded.id, "error", "result too large"};
              }
            }
          }
          // An empty kind is a message with nothing in it, not a broken record.
          if (reply.kind == "malformed" && reply.body != "empty kind")
            log_.log("Control: malformed message from pid=" + std::to_string(peer.pid) + " — " + reply.body,
                     TunnelLogLevel::error);
          if (!sendTo(fd, reply)) dropClient(fd);
          continue;
        }
      }
      // End of stream, an error or a hang-up: the client is gone.
      dropClient(fd);
    }
    // Accepted after the clients' records: a client evicted here may free a
    // descriptor number that the records above still referred to.
    if (fds[1].revents & POLLIN) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client) {
        bool ok = false;
        PeerCredentials peer = peerCredentials(client.get(), ok);
        std::lock_guard lock(clientsMutex_);
        if (!ok || !isAuthorizedPeer(peer, options_.group)) {
          log_.log("Control: refused peer uid=" + std::to_string(peer.uid) + " pid=" + std::to_string(peer.pid),
                   TunnelLogLevel::warning);
        } else {
          if (clients_.size() >= options_.maxClients && !clients_.empty()) {
            auto idlest = std::min_element(clients_.begin(), clients_.end(), [](const Client& a, const Client& b) {
              return a.lastActive < b.lastActive;
            });
            log_.log("Control: too many clients, the longest idle (pid=" + std::to_string(idlest->peer.pid) +
                         ") makes room for pid=" + std::to_string(peer.pid),
                     TunnelLogLevel::warning);
            clients_.erase(idlest);
          }
          clients_.push_back({std::move(client), peer, std::chrono::steady_clock::now()});
        }
      }
    }
  }
}

}  // namespace vindle::tunnel
