#pragma once

// The per-server DNS resolver picker without widgets: keep the program's
// Smart DNS choice, take one of the built-in presets, or a resolver of the
// public catalogue. Each choice writes the pair (servers, label) the server
// editor saves with the server; the picker stores nothing itself.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vindle::app {

class SmartDnsServices;

struct DnsPresetEntry {
  QString id;
  QString name;
  std::vector<std::string> servers;
};

struct CatalogueResolver {
  QString name;        // display name
  QString providerUrl; // a server string or an "sdns://" stamp
};

// What the picker reads of the DNS settings (the composition root gives the
// stores' version; tests a fake).
class DnsDirectory {
 public:
  virtual ~DnsDirectory() = default;
  virtual std::vector<DnsPresetEntry> presets() const = 0;
  // The program-wide choice: the selected preset's name, else the first
  // stored Smart DNS server, else empty.
  virtual QString applicationDefault() const = 0;
  // The catalogue, read off the interface thread; `done` runs on it.
  virtual void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) = 0;
  // The server string of a catalogue address (a stamp decoded), or none.
  virtual std::optional<std::string> serverString(const QString& providerUrl) const = 0;
  // The resolver catalogue picker's services, for its per-server mode (search,
  // tests, the user's own resolvers); none: a plain list of the catalogue.
  virtual SmartDnsServices* catalogueServices() { return nullptr; }
};

class ServerDnsPickerModel final : public QObject {
  Q_OBJECT
 public:
  using Servers = std::optional<std::vector<std::string>>;
  using Label = std::optional<std::string>;

  ServerDnsPickerModel(DnsDirectory& directory, Servers servers, Label label, QObject* parent = nullptr);

  struct Row {
    QString id;  // "default", or the preset's id
    QString title;
    QString subtitle;
    QString symbol;
    enum class Tint { brand, orange, blue, green } tint = Tint::brand;
    bool checked = false;
  };
  Row defaultRow() const;
  std::vector<Row> presetRows() const;

  const Servers& servers() const { return servers_; }
  const Label& label() const { return label_; }

  // Each choice writes the pair and asks to close.
  void chooseDefault();
  void choosePreset(const QString& id);
  // False (nothing changes, the catalogue stays open) when the address gives
  // no server string.
  bool chooseCatalogue(const CatalogueResolver& resolver);

  // The row a server's pair shows in the editor: the label, or the default.
  static QString summary(const Label& label);

 signals:
  void chosen();
  void dismissRequested();

 private:
  DnsDirectory& directory_;
  Servers servers_;
  Label label_;
};

}  // namespace vindle::app
