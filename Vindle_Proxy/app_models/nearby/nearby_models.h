#pragma once

// The nearby transfer's two screens: receiving servers from another device
// (a PIN and a pairing code to show, the outcome) and sending servers to one
// (the receivers found, the PIN typed or scanned, the outcome). Each model
// drives one transfer service, which the screen's owner gives it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "model/proxy_server.h"
#include "nearby/nearby_transfer_service.h"

namespace vindle::app {

// "042117" -> "042 117"; a PIN of another length as it is.
QString formattedPin(const QString& pin);
// The numeric characters of `text` in order, at most six of them.
QString sanitizedPinInput(const QString& text);
// The words of a failed transfer.
QString nearbyFailureText(const nearby::NearbyPhase& phase);

class NearbyReceiveModel : public QObject {
  Q_OBJECT
 public:
  enum class Face { pairing, success, failure };
  using Store = std::function<bool(const std::vector<ProxyServer>&)>;

  // `store` keeps the received servers (the server repository's import) and
  // says whether they were stored; when not, the screen says so.
  NearbyReceiveModel(nearby::NearbyTransfer& transfer, Store store, QObject* parent = nullptr);
  ~NearbyReceiveModel() override;

  // The screen appears / goes away.
  void start();
  void stop();
  void tryAgain();
  // "Cancel"/"Done": stops and asks the owner to close.
  void finish();

  Face face() const;
  QString pinText() const { return formattedPin(QString::fromStdString(transfer_.pin())); }
  // The text the QR code carries; empty while there is no PIN.
  QString pairingText() const;
  QStringList stepTexts() const;
  QString statusText() const;
  QString successTitle() const;
  QString namesLine() const { return importedNames_.join(QStringLiteral(", ")); }
  QString failureMessage() const;
  QString bottomButtonText() const;

 signals:
  void changed();
  void imported();
  void closeRequested();

 private:
  nearby::NearbyTransfer& transfer_;
  Store store_;
  QStringList importedNames_;
  bool storeFailed_ = false;
};

class NearbySendModel : public QObject {
  Q_OBJECT
 public:
  enum class Face { receivers, pin, sending, success, failure };

  NearbySendModel(nearby::NearbyTransfer& transfer, std::vector<ProxyServer> servers, QObject* parent = nullptr);
  ~NearbySendModel() override;

  void start();
  void stop();
  // "Close".
  void close();

  Face face() const;
  const std::vector<nearby::NearbyPeer>& peers() const { return transfer_.peers(); }
  QString sendingSummary() const;
  std::optional<nearby::NearbyPeer> selectedPeer() const { return selected_; }
  QString pinPrompt() const;
  QString pinInput() const { return pinInput_; }
  bool canSend() const { return pinInput_.size() == 6; }
  QString successTitle() const;
  QString failureMessage() const { return nearbyFailureText(transfer_.phase()); }
  QString scanError() const { return scanError_; }

  void choosePeer(int index);
  // Writes back the sanitised text; true when it differs from what was typed.
  bool setPinInput(const QString& text);
  void send();
  void chooseDifferentDevice();
  void tryAgain();
  // What the QR panel read (or why it failed).
  void handleScanResult(const QString& text);
  void clearScanError();

 signals:
  void changed();
  void closeRequested();

 private:
  void tryPendingPairing();

  nearby::NearbyTransfer& transfer_;
  std::vector<ProxyServer> servers_;
  std::optional<nearby::NearbyPeer> selected_;
  QString pinInput_;
  std::optional<QString> pendingName_;
  std::optional<QString> pendingPin_;
  QString scanError_;
  std::vector<nearby::NearbyPeer> seenPeers_;
};

}  // namespace vindle::app
