#include "app_models/platform/instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app_models/shell/app_launch.h"

namespace vindle::app {

namespace {

constexpr std::size_t kMaxRequest = 64;
constexpr std::size_t kMaxUrlRequest = 16 * 1024;
constexpr std::string_view kUrlPrefix = "url ";

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

UniqueFd connectTo(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!makeAddress(path, address)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

}  // namespace

std::optional<std::filesystem::path> defaultInstanceSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  return std::filesystem::path(runtime) / "vindleproxy" / "app.sock";
}

std::optional<QString> parseInstanceRequest(const char* data, std::size_t size) {
  if (size == 0 || size > kMaxRequest) return std::nullopt;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 'a' || data[i] > 'z') return std::nullopt;
  }
  QString verb = QString::fromLatin1(data, static_cast<qsizetype>(size));
  if (!isKnownVerb(verb)) return std::nullopt;
  return verb;
}

std::optional<QString> parseInstanceUrl(const char* data, std::size_t size) {
  if (size <= kUrlPrefix.size() || size > kMaxUrlRequest || std::string_view(data, kUrlPrefix.size()) != kUrlPrefix) {
    return std::nullopt;
  }
  const QByteArray bytes(data + kUrlPrefix.size(), static_cast<qsizetype>(size - kUrlPrefix.size()));
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  QString url = QString::fromUtf8(bytes);
  if (url.toUtf8() != bytes) return std::nullopt;
  return url;
}

bool sendUrlToRunningInstance(const std::filesystem::path& socket, const QString& url) {
  QByteArray bytes = QByteArray(kUrlPrefix.data(), static_cast<qsizetype>(kUrlPrefix.size())) + url.toUtf8();
  if (static_cast<std::size_t>(bytes.size()) > kMaxUrlRequest || !parseInstanceUrl(bytes.constData(), bytes.size())) {
    return false;
  }
  UniqueFd fd = connectTo(socket);
  if (!fd) return false;
  return ::send(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

bool sendToRunningInstance(const std::filesystem::path& socket, const QString& verb) {
  UniqueFd fd = connectTo(socket);
  if (!fd) return false;
  QByteArray bytes = verb.toLatin1();
  return ::send(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

InstanceServer::InstanceServer(std::filesystem::path socket, QObject* parent)
    : QObject(parent), path_(std::move(socket)) {}

InstanceServer::~InstanceServer() {
  waiting_.clear();
  notifier_.reset();
  if (listener_) {
    listener_ = UniqueFd();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

InstanceServer::Start InstanceServer::start() {
  std::error_code error;
  auto directory = path_.parent_path();
  std::filesystem::create_directories(directory, error);
  // The directory is ours alone; a directory of someone else is refused.
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return Start::failed;
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) return Start::failed;

  if (connectTo(path_)) return Start::anotherRunning;
  std::filesystem::remove(path_, error);  // stale: nobody answered

  sockaddr_un address;
  if (!makeAddress(path_, address)) return Start::failed;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Start::failed;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Lost a race with another instance starting at the same moment.
    return errno == EADDRINUSE && connectTo(path_) ? Start::anotherRunning : Start::failed;
  }
  if (::listen(fd.get(), 8) != 0) return Start::failed;
  listener_ = std::move(fd);
  notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, &InstanceServer::onReadable);
  return Start::listening;
}

void InstanceServer::onReadable() {
  for (;;) {
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) break;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      emit requestRejected(QStringLiteral("peer of another user"));
      continue;
    }
    // The sender writes its packet right after connecting; one that was not
    // scheduled in time is waited for without holding the main thread, and
    // the requests behind it wait their turn (a second start sends "show"
    // before the link it was opened with, and the link's prompt must come
    // up over the raised window, not under it).
    if (waiting_.empty()) {
      if (auto packet = receive(peer.get())) {
        peer = UniqueFd();
        handle(*packet);
        continue;
      }
    }
    wait(std::move(peer));
  }
  drain();
}

void InstanceServer::drain() {
  while (!waiting_.empty()) {
    Peer* first = waiting_.front().get();
    auto packet = receive(first->fd.get());
    if (!packet) {
      first->readable->setEnabled(true);
      return;
    }
    // Out of the line before its request runs: a handler may open a dialog
    // whose event loop takes the next requests meanwhile.
    drop(first);
    handle(*packet);
  }
}

std::optional<QByteArray> InstanceServer::receive(int fd) {
  char buffer[kMaxUrlRequest + 1];
  ssize_t got;
  do {
    got = ::recv(fd, buffer, sizeof buffer, MSG_TRUNC);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return std::nullopt;
  if (got < 0) return QByteArray(kMaxUrlRequest + 1, '\0');  // refused below as malformed
  // Longer than the buffer: its true length, for the refusal below.
  if (static_cast<std::size_t>(got) > sizeof buffer) return QByteArray(kMaxUrlRequest + 1, '\0');
  return QByteArray(buffer, static_cast<qsizetype>(got));
}

void InstanceServer::handle(const QByteArray& packet) {
  const auto size = static_cast<std::size_t>(packet.size());
  if (size == 0) return;  // a probe of a starting instance: connected and closed
  if (size > kMaxUrlRequest) {
    emit requestRejected(QStringLiteral("malformed request"));
    return;
  }
  if (auto url = parseInstanceUrl(packet.constData(), size)) {
    emit urlReceived(*url);
    return;
  }
  if (size > kMaxRequest) {
    emit requestRejected(QStringLiteral("malformed request"));
    return;
  }
  auto verb = parseInstanceRequest(packet.constData(), size);
  if (!verb) {
    emit requestRejected(QStringLiteral("unknown request"));
    return;
  }
  emit requestReceived(*verb);
}

void InstanceServer::wait(UniqueFd fd) {
  constexpr std::size_t kMaxWaiting = 16;
  if (waiting_.size() >= kMaxWaiting) {
    emit requestRejected(QStringLiteral("too many requests at once"));
    return;
  }
  auto peer = std::make_unique<Peer>();
  Peer* raw = peer.get();
  peer->fd = std::move(fd);
  peer->readable = std::make_unique<QSocketNotifier>(peer->fd.get(), QSocketNotifier::Read, this);
  // Read in turn by drain(); until then the notifier stays quiet.
  peer->readable->setEnabled(false);
  QObject::connect(peer->readable.get(), &QSocketNotifier::activated, this, [this, raw] {
    raw->readable->setEnabled(false);
    drain();
  });
  peer->limit = std::make_unique<QTimer>(this);
  peer->limit->setSingleShot(true);
  QObject::connect(peer->limit.get(), &QTimer::timeout, this, [this, raw] {
    // Only the first in line is given up on; the ones behind it have waited
    // on it, not on their own senders.
    if (waiting_.empty() || waiting_.front().get() != raw) {
      raw->limit->start(requestWait_);
      return;
    }
    emit requestRejected(QStringLiteral("no request"));
    drop(raw);
    drain();
  });
  peer->limit->start(requestWait_);
  waiting_.push_back(std::move(peer));
}

void InstanceServer::drop(Peer* peer) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [peer](const auto& p) { return p.get() == peer; });
  if (it == waiting_.end()) return;
  // Called from the peer's own notifier or timer: both go once control is
  // back in the event loop (or with the server).
  peer->readable->setEnabled(false);
  peer->limit->stop();
  peer->readable.release()->deleteLater();
  peer->limit.release()->deleteLater();
  waiting_.erase(it);
}

}  // namespace vindle::app
