#pragma once

// The single-instance socket of the desktop application:
// $XDG_RUNTIME_DIR/vindleproxy/app.sock, a SOCK_SEQPACKET socket in a 0700
// directory. Each request is one packet holding one verb ("connect",
// "disconnect", "toggle", "routing", "show"); the terminal program sends the
// first four, a second start of the application sends "show". A second start
// also hands over the URLs and files it was opened with, one packet each:
// "url " followed by the URL in UTF-8 (at most 16 KiB, no control
// characters). Requests from another user, and anything that is not exactly
// a known verb or such a URL, are dropped.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "support/unique_fd.h"

namespace vindle::app {

std::optional<std::filesystem::path> defaultInstanceSocketPath();

// A request packet as received: a known verb, or nothing.
std::optional<QString> parseInstanceRequest(const char* data, std::size_t size);

// A URL packet as received: the URL, or nothing.
std::optional<QString> parseInstanceUrl(const char* data, std::size_t size);

// Sends `verb` to a running instance; false when none listens.
bool sendToRunningInstance(const std::filesystem::path& socket, const QString& verb);
// Sends one URL (or file:// URL); false when none listens or it is too long.
bool sendUrlToRunningInstance(const std::filesystem::path& socket, const QString& url);

class InstanceServer final : public QObject {
  Q_OBJECT
 public:
  enum class Start { listening, anotherRunning, failed };

  explicit InstanceServer(std::filesystem::path socket, QObject* parent = nullptr);
  ~InstanceServer() override;

  // Binds the socket unless another instance answers on it; a stale socket
  // file left by a crashed instance is replaced.
  Start start();
  const std::filesystem::path& path() const { return path_; }
  // How long a peer that connected may take to send its packet (5 s).
  void setRequestWait(std::chrono::milliseconds wait) { requestWait_ = wait; }

 signals:
  void requestReceived(const QString& verb);
  void urlReceived(const QString& url);
  // A request that was dropped, with the reason (for the log).
  void requestRejected(const QString& reason);

 private:
  // A peer that connected before its packet arrived (a sender that is slow
  // to be scheduled): read when the packet comes, dropped after the wait.
  struct Peer {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> limit;
  };

  void onReadable();
  // The peer's packet (empty: it closed without one), or nothing while none
  // has arrived yet.
  static std::optional<QByteArray> receive(int fd);
  void handle(const QByteArray& packet);
  // Queues a peer whose packet has not come yet.
  void wait(UniqueFd peer);
  // Handles the queued peers in the order they connected, up to the first
  // whose packet is still on its way.
  void drain();
  void drop(Peer* peer);

  std::filesystem::path path_;
  UniqueFd listener_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::unique_ptr<Peer>> waiting_;  // in the order they connected
  std::chrono::milliseconds requestWait_{5000};
};

}  // namespace vindle::app
