#pragma once

// The tunnel options screen without widgets: the network scope, the
// engine's connection switches, the two DNS behaviours for directly-routed
// domains and the local proxy. Each row reads its setting from the store and
// writes it at once; the running tunnel takes them at its next connection or
// reload.

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace vindle::app {

enum class TunnelSwitch {
  includeAllNetworks,
  excludeLocalNetworks,
  enforceRoutes,
  tcpFastOpen,
  tlsFragment,
  dnsDirectFallback,
  dnsDirectSystem,
  localProxy,
  allowLan,
};

// The settings store's keys behind the screen (the composition root gives
// the shared store; tests a fake).
class TunnelOptionsStore {
 public:
  virtual ~TunnelOptionsStore() = default;
  virtual bool value(TunnelSwitch key) const = 0;
  // False when the settings file could not be written (nothing changed).
  [[nodiscard]] virtual bool setValue(TunnelSwitch key, bool on) = 0;
  // The stored local-proxy port, as stored (may be below 1).
  virtual qint64 port() const = 0;
  [[nodiscard]] virtual bool setPort(qint64 port) = 0;
};

class TunnelOptionsModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kDefaultPort = 7890;

  struct Row {
    TunnelSwitch key;
    QString title;
    QString subtitle;
    bool on = false;
  };
  struct Section {
    QString header;  // empty: none
    QString footer;
    std::vector<Row> rows;
    bool portRow = false;  // the port field after the first row
  };

  explicit TunnelOptionsModel(TunnelOptionsStore& store, QObject* parent = nullptr);

  // The sections as they stand now: rows that depend on a switch that is
  // off are left out.
  std::vector<Section> sections() const;
  void setSwitch(TunnelSwitch key, bool on);

  QString portText() const;
  // Keeps the digits of `text`; 1 to 65535 is stored, anything else stores
  // the default port.
  void setPortText(const QString& text);
  static qint64 parsePort(const QString& text);

 signals:
  void changed();
  // A switch or the port the settings file refused; the rows show the
  // stored values.
  void notSaved(const QString& text);

 private:
  Row row(TunnelSwitch key) const;

  TunnelOptionsStore& store_;
};

}  // namespace vindle::app
