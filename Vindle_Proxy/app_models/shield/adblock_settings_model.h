#pragma once

// The ad-block settings screen without widgets: the switch, the block list
// (one of the published presets or the user's own HTTPS address), the
// automatic-update preference, the refresh on demand with its outcome and
// the allow list. Every choice is written to the settings store at once; a
// running tunnel takes the stored list when it next builds its engine
// configuration.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace vindle::app {

// The settings store's ad-block keys and the list manager behind the screen
// (the composition root gives the shared store; tests a fake).
class AdBlockSettingsStore {
 public:
  struct Refresh {
    std::optional<int> domains;     // the compiled list's size on success
    QString error;                  // the failure's description otherwise
    std::optional<int> seedDomains; // the shipped seed list's size, if any
  };
  virtual ~AdBlockSettingsStore() = default;
  // Each write says whether the settings file took it (false: nothing
  // changed).
  virtual bool enabled() const = 0;
  [[nodiscard]] virtual bool setEnabled(bool on) = 0;
  virtual QString preset() const = 0;
  [[nodiscard]] virtual bool setPreset(const QString& key) = 0;
  virtual QString endpoint() const = 0;
  [[nodiscard]] virtual bool setEndpoint(const QString& url) = 0;
  // The "standard" list's address (a setting of its own).
  virtual QString standardEndpoint() const = 0;
  virtual bool autoUpdate() const = 0;
  [[nodiscard]] virtual bool setAutoUpdate(bool on) = 0;
  virtual qint64 updateFrequency() const = 0;
  [[nodiscard]] virtual bool setUpdateFrequency(qint64 hours) = 0;
  virtual QStringList allowlist() const = 0;
  [[nodiscard]] virtual bool setAllowlist(const QStringList& entries) = 0;
  virtual qint64 ruleCount() const = 0;
  virtual std::optional<QDateTime> lastUpdated() const = 0;
  // Downloads and compiles the list at `url`; `done` runs on the interface
  // thread.
  virtual void refresh(const QString& url, std::function<void(Refresh)> done) = 0;
};

class AdBlockSettingsModel final : public QObject {
  Q_OBJECT
 public:
  struct Preset {
    QString key;
    QString name;
    QString url;  // empty for "custom"
  };
  struct Result {
    bool success = false;
    int domains = 0;
    QString message;  // the text the result row shows
  };
  struct Frequency {
    qint64 hours;
    QString name;
  };

  explicit AdBlockSettingsModel(AdBlockSettingsStore& store, QObject* parent = nullptr);

  const std::vector<Preset>& presets() const { return presets_; }
  static std::vector<Frequency> frequencies();
  static QString sourcePage();

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);

  QString preset() const { return preset_; }
  QString presetDescription() const;
  void choosePreset(const QString& key);
  // The replace-list question: asked when a preset is chosen while the
  // field holds an address of the user's own.
  bool isConfirmingPreset() const { return confirming_; }
  void applyPendingPreset();
  void cancelPendingPreset();

  QString endpoint() const { return endpoint_; }
  // Typing: turns the picker to "custom" unless the text is a preset's list.
  void editEndpoint(const QString& text);
  // Return in the field: stores the text as typed.
  void commitEndpoint();

  bool autoUpdate() const { return autoUpdate_; }
  void setAutoUpdate(bool on);
  qint64 updateFrequency() const { return frequency_; }
  void setUpdateFrequency(qint64 hours);

  qint64 ruleCount() const { return store_.ruleCount(); }
  std::optional<QDateTime> lastUpdated() const { return store_.lastUpdated(); }
  bool isUpdating() const { return updating_; }
  const std::optional<Result>& result() const { return result_; }
  // The update button: stores the field's text, then refreshes from it.
  void updateNow();

  QString allowlistText() const { return allowlistText_; }
  void setAllowlistText(const QString& text);
  int allowlistCount() const;
  // Trimmed, lower-cased, blank lines dropped; the editor's text stays.
  void saveAllowlist();

 signals:
  void changed();
  // A choice the settings file refused: the screen shows the stored
  // settings again (the allow list editor keeps its text).
  void notSaved(const QString& text);

 private:
  const Preset* findPreset(const QString& key) const;
  bool isPresetList(const QString& url) const;
  bool storePreset(const QString& key);
  void refresh();
  // False (the stored settings read back, `notSaved` said) when refused.
  bool saved(bool written);

  AdBlockSettingsStore& store_;
  std::vector<Preset> presets_;
  bool enabled_;
  QString preset_;
  QString endpoint_;
  bool autoUpdate_;
  qint64 frequency_;
  QString allowlistText_;
  bool updating_ = false;
  std::optional<Result> result_;
  bool confirming_ = false;
  bool typingRefused_ = false;  // a refused write while typing, said once
  QString pendingPreset_;
};

}  // namespace vindle::app
