#pragma once

// The Smart DNS settings screen without widgets: the on/off switch, the
// preset or custom primary and secondary servers with a test each, the
// transport samples, the test of the resolver in force, and whether the last
// change reached the running tunnel. Every change is stored at once and sent
// to a connected tunnel.

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "app_models/dns/smart_dns_services.h"

namespace vindle::app {

class SmartDnsSettingsModel final : public QObject {
  Q_OBJECT
 public:
  enum class Row { primary, secondary };
  struct Sample {
    QString server;
    const char* scheme;  // the transport's name: "Plain", "DoH", "DoT", "DoQ"
  };
  static const std::vector<Sample>& transportSamples();
  static constexpr const char* kCustom = "custom";

  explicit SmartDnsSettingsModel(SmartDnsServices& services, QObject* parent = nullptr);

  // The form came into view: the switch, the provider and the servers are
  // read again from the store.
  void shown();

  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  const QString& provider() const { return provider_; }
  std::vector<DnsPresetEntry> presets() const { return services_.presets(); }
  void setProvider(const QString& id);
  bool isCustom() const { return provider_ == QLatin1String(kCustom); }

  const QString& server(Row row) const { return row == Row::primary ? primary_ : secondary_; }
  // Typing clears that row's test result.
  void setServer(Row row, const QString& text);
  // The upper-case transport badge of a row's text, or none when it is empty.
  std::optional<QString> badge(Row row) const;
  void applyCustomServers();
  void selectTransportSample(std::size_t index);
  bool sampleChecked(std::size_t index) const;

  bool testing(Row row) const { return row == Row::primary ? testingPrimary_ : testingSecondary_; }
  const std::optional<DnsTestResult>& result(Row row) const {
    return row == Row::primary ? primaryResult_ : secondaryResult_;
  }
  void runServerTest(Row row);

  bool appliedLive() const { return appliedLive_.value_or(false); }
  // Where a change stands, said once: before any change, what a change
  // does; after one, whether the running tunnel took it or the next
  // connection will.
  QString applyStatusText() const;

  bool testingActive() const { return testingActive_; }
  const std::optional<DnsTestResult>& activeResult() const { return activeResult_; }
  void testActiveResolver();

  // The note that the AdGuard preset blocks ads too, while ad blocking is on.
  bool showsAdblockNote() const;
  // The resolver in force for the hint line.
  const std::optional<QString>& hintResolver() const { return hintResolver_; }

  // The texts of a test outcome: "23 ms", the error, or "Failed".
  static QString resultText(const DnsTestResult& result);

 signals:
  void changed();
  // A change the settings file refused: the screen shows the stored value
  // again and this text says what was not saved.
  void notSaved(const QString& text);

 private:
  void loadServers();
  void refreshHint();
  void applyLive();
  void enabledChanged();
  void providerChanged();
  // False (and `notSaved` said) when the store refused the write; the
  // switch and the provider are then read back from it.
  bool saved(bool written);

  SmartDnsServices& services_;
  bool enabled_;
  QString provider_;
  QString primary_;
  QString secondary_;
  std::optional<DnsTestResult> primaryResult_;
  std::optional<DnsTestResult> secondaryResult_;
  bool testingPrimary_ = false;
  bool testingSecondary_ = false;
  std::optional<bool> appliedLive_;  // none until a change was sent
  bool testingActive_ = false;
  std::optional<DnsTestResult> activeResult_;
  std::optional<QString> hintResolver_;
};

}  // namespace vindle::app
