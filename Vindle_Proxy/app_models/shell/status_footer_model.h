#pragma once

// The strip under the main window's sidebar: connection state, the server
// the tunnel uses (or would use), its flag, and the connect/disconnect
// button. Text, colour token, symbol and enabled state are derived from the
// connection on every read; the server's name and host are refreshed on the
// events listed in the constructor.

#include <QObject>
#include <QString>

#include "app_models/shell/services.h"

namespace vindle::app {

// Colour tokens of the design palette that the footer uses.
enum class ColourToken { success, warning, danger, info, accent, textSecondary };

struct FooterStatus {
  QString text;       // localisation key: "Connected", "Connecting…", "Not Connected"
  ColourToken colour;
};
FooterStatus footerStatus(ConnectionStatus status, bool isLoading);

class StatusFooterModel final : public QObject {
  Q_OBJECT
 public:
  StatusFooterModel(Connection& connection, ServerDirectory& servers, const FlagLookup& flags,
                    QObject* parent = nullptr);
  ~StatusFooterModel() override;

  QString serverName() const { return serverName_; }
  // The name shown: the server name, or "No Server Selected".
  QString displayName() const;
  QString flag() const;
  QString statusText() const;   // translated
  ColourToken statusColour() const;
  QString buttonSymbol() const;  // "stop.circle.fill" or "bolt.circle.fill"
  ColourToken buttonColour() const;
  QString buttonToolTip() const;  // "Disconnect" or "Connect", translated
  bool buttonEnabled() const;

  void toggle();
  void refreshServer();

 signals:
  void changed();

 private:
  void onConnectionChanged();

  Connection& connection_;
  ServerDirectory& servers_;
  const FlagLookup& flags_;
  QString serverName_;
  QString serverHost_;
  ConnectionStatus lastStatus_;
  std::optional<QString> lastConnectedName_;
};

}  // namespace vindle::app
