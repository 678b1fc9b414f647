#include "vpn/helper/helper_connection.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "model/proxy_server.h"
#include "storage/credential_store.h"

namespace vindle::vpn {

using namespace std::chrono_literals;

std::filesystem::path controlSocketPath() {
  const char* value = std::getenv("VINDLE_PROXY_CONTROL_SOCKET");
  if (value && *value) return value;
  return "/run/vindleproxy/control.sock";
}

namespace {

// Whether this process may use the helper's socket by its groups.
bool inHelperGroup() {
  if (::geteuid() == 0) return true;
  group* entry = ::getgrnam("vindleproxy");
  if (!entry) return false;
  gid_t gid = entry->gr_gid;
  if (::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[i] == gid) return true;
  }
  return false;
}

std::optional<VPNStatus> statusFromStateBody(std::string_view body) {
  auto json = parseJSON(body);
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("state");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return statusFromName(it->get<std::string>());
}

}  // namespace

std::string startRequestBody(const Json& options,
                             const std::function<storage::CredentialItems(const std::string&)>& readCredentials) {
  Json body = options.is_object() ? options : Json::object();
  auto id = body.find("serverId");
  if (id != body.end() && id->is_string()) {
    std::string server = id->get<std::string>();
    if (auto parsed = Uuid::parse(server)) {
      ProxyServer named;
      named.id = *parsed;
      Json credentials = Json::object();
      auto read = readCredentials ? readCredentials : [](const std::string& prefix) {
        storage::CredentialItems items;
        {
          std::lock_guard guard(storage::credentialsFileLock());
          items = storage::KeychainStore::readCredentialsFile();
        }
        std::erase_if(items, [&](const auto& item) { return !item.first.starts_with(prefix); });
        return items;
      };
      auto exactly = [&](const std::string& item) -> std::optional<std::string> {
        auto found = read(item);
        auto it = found.find(item);
        if (it == found.end()) return std::nullopt;
        return it->second;
      };
      if (auto secret = exactly(named.passwordCredentialKey())) credentials[server] = *secret;
      // Every item under the server's prefix: group members and relay hops
      // carry secrets of their own ("members.<index>.<field>").
      const std::string prefix = named.secretCredentialPrefix();
      for (auto& [item, secret] : read(prefix)) credentials[server + ":" + item.substr(prefix.size())] = std::move(secret);
      // The local proxy's LAN password travels the same way.
      const std::string localProxyItem(storage::kLocalProxyPasswordItem);
      if (auto secret = exactly(localProxyItem)) credentials[localProxyItem] = *secret;
      body["credentials"] = std::move(credentials);
    }
  }
  return writeJSON(body);
}

TunnelError HelperTunnelConnection::errorFor(std::error_code error, std::string_view during) {
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return {TunnelErrorCode::permissionDenied, "The tunnel helper refused this user (" + error.message() + ")."};
  }
  if (error == std::errc::timed_out) {
    return {TunnelErrorCode::timedOut, "The tunnel helper did not answer the " + std::string(during) + " request in time."};
  }
  // The helper closes connections of peers outside its group without a word.
  if ((error == std::errc::connection_reset || error == std::errc::broken_pipe) && !inHelperGroup()) {
    return {TunnelErrorCode::permissionDenied, "The tunnel helper refused this user."};
  }
  return {TunnelErrorCode::helperUnavailable, "The tunnel helper is not running (" + error.message() + ")."};
}

HelperTunnelConnection::HelperTunnelConnection(Executor& main, HelperConnectionOptions options)
    : main_(main), options_(std::move(options)), worker_("com.tassowe.vindleproxy.vpn.control") {
  worker_.post([this] { refreshNow(); });
  if (options_.followEvents) events_ = std::thread([this] { followEvents(); });
}

HelperTunnelConnection::~HelperTunnelConnection() {
  *alive_ = false;
  stopping_ = true;
  wakeFollower();
  if (events_.joinable()) events_.join();
  worker_.drain();
}

VPNStatus HelperTunnelConnection::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void HelperTunnelConnection::setStatus(VPNStatus status, std::optional<std::uint64_t> unlessChangedSince) {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    if (status_ == status || (unlessChangedSince && statusChanges_ != *unlessChangedSince)) return;
    status_ = status;
    ++statusChanges_;
    observer = observer_;
  }
  if (observer) observer();
}

std::uint64_t HelperTunnelConnection::statusChanges() const {
  std::lock_guard lock(mutex_);
  return statusChanges_;
}

void HelperTunnelConnection::setStatusObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::optional<tunnel::ControlMessage> HelperTunnelConnection::exchange(std::string_view kind, std::string_view body,
                                                                       std::chrono::milliseconds timeout,
                                                                       std::error_code& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client_) {
      client_ = tunnel::ControlClient::connect(options_.socketPath, error);
      if (!client_) return std::nullopt;
    }
    auto reply = client_->request(kind, body, timeout, error);
    if (reply) {
      // Events also reach this connection; the event thread follows them.
      std::error_code ignored;
      while (client_->nextEvent(0ms, ignored)) {
      }
      return reply;
    }
    client_.reset();
    // A connection the helper dropped (it restarted) gets one fresh try; a
    // time-out does not, the request may still be running.
    if (error == std::errc::timed_out) return std::nullopt;
  }
  return std::nullopt;
}

void HelperTunnelConnection::refreshNow() {
  std::error_code error;
  auto reply = exchange("status", "", 3000ms, error);
  if (reply && reply->kind == "ok") {
    if (auto status = statusFromStateBody(reply->body)) setStatus(*status);
  } else if (!reply && error != std::errc::timed_out) {
    // Gone; a helper that is only slow (a long reload) keeps its state.
    setStatus(VPNStatus::disconnected);
  }
}

void HelperTunnelConnection::startTunnel(const Json& options, StartCompletion completion) {
  std::string body = startRequestBody(options, options_.readCredentials);
  worker_.post([this, body, completion = std::move(completion), alive = alive_] {
    wakeFollower();
    std::error_code error;
    auto reply = exchange("start", body, options_.startTimeout, error);
    std::optional<TunnelError> failure;
    if (!reply) {
      failure = errorFor(error, "start");
    } else if (reply->kind != "ok" && reply->body != kAlreadyStartedReply) {
      failure = TunnelError{TunnelErrorCode::refused, reply->body.empty() ? reply->kind : reply->body};
    } else {
      // A tunnel that already runs is left as it is, like the system's start
      // of a connected tunnel.
      refreshNow();
    }
    main_.post([completion, failure, alive] {
      if (*alive) completion(failure);
    });
  });
}

void HelperTunnelConnection::stopTunnel() {
  worker_.post([this] {
    std::error_code error;
    auto reply = exchange("stop", "", options_.stopTimeout, error);
    if (reply && reply->kind == "ok") {
      // The helper answers first, then tears the tunnel down and leaves: the
      // tunnel is down once it no longer answers.
      auto deadline = std::chrono::steady_clock::now() + options_.stopTimeout;
      while (std::chrono::steady_clock::now() < deadline) {
        auto state = exchange("status", "", 1000ms, error);
        if (!state) break;
        std::this_thread::sleep_for(100ms);
      }
    }
    refreshNow();
  });
}

void HelperTunnelConnection::sendProviderMessage(std::string_view message, MessageCompletion completion) {
  if (pendingMessages_.load() >= options_.maxPendingMessages) {
    if (completion) {
      completion(TunnelError{TunnelErrorCode::timedOut, "The tunnel helper is busy; the message was not sent."},
                 std::nullopt);
    }
    return;
  }
  ++pendingMessages_;
  worker_.post([this, kind = std::string(message), completion = std::move(completion), alive = alive_] {
    std::error_code error;
    // "smartdns" rebuilds the engine's configuration as "reload" does.
    const bool rebuilds = kind == "reload" || kind == "smartdns";
    auto reply = exchange(kind, "", rebuilds ? options_.reloadTimeout : options_.messageTimeout, error);
    --pendingMessages_;
    if (!completion) return;
    std::optional<TunnelError> failure;
    std::optional<std::string> data;
    if (!reply) {
      failure = errorFor(error, kind);
    } else if (reply->kind == "ok") {
      data = reply->body.empty() ? std::string("ok") : reply->body;
    }
    main_.post([completion, failure, data, alive] {
      if (*alive) completion(failure, data);
    });
  });
}

void HelperTunnelConnection::setNotificationObserver(std::function<void(const ScriptNotice&)> observer) {
  std::lock_guard lock(mutex_);
  notificationObserver_ = std::move(observer);
}

void HelperTunnelConnection::deliver(ScriptNotice notice) {
  main_.post([this, alive = alive_, notice = std::move(notice)] {
    if (!*alive) return;
    std::function<void(const ScriptNotice&)> observer;
    {
      std::lock_guard lock(mutex_);
      observer = notificationObserver_;
    }
    if (observer) observer(notice);
  });
}

void HelperTunnelConnection::wakeFollower() {
  {
    std::lock_guard lock(mutex_);
    followerWake_ = true;
    // A follower waiting for the helper's next event ends its wait as its
    // connection closes (only when stopping: the connection is otherwise kept).
    if (stopping_ && followerSocket_ >= 0) ::shutdown(followerSocket_, SHUT_RDWR);
  }
  followerWoken_.notify_all();
}

void HelperTunnelConnection::followEvents() {
  while (!stopping_) {
    std::error_code error;
    auto client = tunnel::ControlClient::connect(options_.socketPath, error);
    if (!client) {
      std::unique_lock lock(mutex_);
      followerWoken_.wait_for(lock, 1s, [this] { return followerWake_ || stopping_; });
      followerWake_ = false;
      continue;
    }
    // Known to wakeFollower() while the connection lives (this guard goes
    // before `client` does).
    struct Published {
      HelperTunnelConnection& owner;
      Published(HelperTunnelConnection& o, int fd) : owner(o) {
        std::lock_guard lock(owner.mutex_);
        owner.followerSocket_ = owner.stopping_ ? -1 : fd;
      }
      ~Published() {
        std::lock_guard lock(owner.mutex_);
        owner.followerSocket_ = -1;
      }
    } published(*this, client->descriptor());
    // The state may have moved while nobody listened. The worker's requests
    // run beside this one: an answer it set while this one was under way is
    // the newer.
    auto changes = statusChanges();
    auto reply = client->request("status", "", 3000ms, error);
    if (reply && reply->kind == "ok") {
      if (auto status = statusFromStateBody(reply->body)) setStatus(*status, changes);
    }
    // The helper drops clients silent for a minute: the follower asks for
    // the state well within that.
    auto lastAsked = std::chrono::steady_clock::now();
    while (!stopping_) {
      if (std::chrono::steady_clock::now() - lastAsked > 20s) {
        lastAsked = std::chrono::steady_clock::now();
        auto asked = statusChanges();
        auto state = client->request("status", "", 3000ms, error);
        if (state && state->kind == "ok") {
          if (auto status = statusFromStateBody(state->body)) setStatus(*status, asked);
        }
      }
      auto event = client->nextEvent(200ms, error);
      if (event) {
        if (event->kind == "state") {
          if (auto status = statusFromStateBody(event->body)) setStatus(*status);
        } else if (event->kind == "notification") {
          if (auto notice = tunnel::notificationFromEventBody(event->body)) {
            deliver(ScriptNotice{notice->script, notice->title, notice->subtitle, notice->body});
          }
        }
        continue;
      }
      if (error == std::errc::timed_out) continue;
      if (stopping_) break;  // its own connection shut down by the destructor
      // The helper went away: its tunnel is gone with it.
      setStatus(VPNStatus::disconnected);
      break;
    }
  }
}

}  // namespace vindle::vpn
