#pragma once

// The on-demand screen and its domain list: whether the program starts or
// stops the tunnel by itself, on which kind of network, two advanced flags
// and the DNS search domains that also start it. The settings belong to the
// active configuration entry; every change is stored at once, and changes of
// the main screen are then applied to the tunnel preferences.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "model/app_configuration.h"

namespace vindle::app {

class OnDemandStore {
 public:
  enum class Found { noActiveID, noEntry, entry };
  struct Loaded {
    Found found = Found::noActiveID;
    OnDemandSettings settings;
  };
  virtual ~OnDemandStore() = default;
  // The on-demand settings of the active configuration entry.
  virtual Loaded load() = 0;
  // Stores `settings` into the entry last loaded; false when the store could
  // not write it (nothing changed).
  virtual bool save(const OnDemandSettings& settings) = 0;
  // Rebuilds the tunnel preferences' on-demand rules; `done` gets the
  // error's description, or nothing.
  virtual void apply(bool enabled, const QString& interface, std::function<void(std::optional<QString>)> done) = 0;
};

// The choices of network, in order, as stored.
const QStringList& onDemandInterfaces();
// What a choice of onDemandInterfaces() reads on screen (the values stay as stored).
QString onDemandInterfaceTitle(const QString& raw);

class OnDemandModel final : public QObject {
  Q_OBJECT
 public:
  explicit OnDemandModel(OnDemandStore& store, QObject* parent = nullptr);

  // Each time the screen comes into view.
  void loadActiveConfig();
  bool hasConfig() const { return settings_.has_value(); }
  const std::optional<OnDemandSettings>& settings() const { return settings_; }
  // "Match Options", "Advanced" and "Domain Rules" show while this holds.
  bool detailsShown() const { return settings_ && settings_->enabled; }
  // The row of the stored choice; none for a text that is none of them.
  std::optional<int> checkedInterface() const;
  int domainRuleCount() const { return settings_ ? static_cast<int>(settings_->domainRules.size()) : 0; }

  void setEnabled(bool on);
  void selectInterface(int row);
  void setDisconnectOnSleep(bool on);
  void setShowMessage(bool on);

  const std::optional<QString>& errorMessage() const { return error_; }
  void dismissError();

  // The domain list: stored only (applied with the next change above).
  static QString domainPlaceholder();
  // False when nothing was added (an empty text, no entry loaded, a store
  // that did not take it).
  bool addDomain(const QString& text);
  void deleteDomains(const std::vector<int>& positions);

 signals:
  void changed();

 private:
  // Stores `settings`; when the store refuses, says so and gives false.
  bool stored(const OnDemandSettings& settings);
  void commit(const OnDemandSettings& settings);
  // One switch of the loaded settings turned to `on`, then committed.
  void setSwitch(bool OnDemandSettings::*field, bool on);

  OnDemandStore& store_;
  std::optional<OnDemandSettings> settings_;
  std::optional<QString> error_;
};

}  // namespace vindle::app
