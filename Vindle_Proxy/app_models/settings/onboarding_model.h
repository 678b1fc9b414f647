#pragma once

// The first-run onboarding without widgets: five pages in a fixed order,
// forward only (welcome, first server, ad blocker with the DNS provider,
// VPN permission, ready), the completion key stored before the main
// interface takes over, and the page actions: free servers, a pasted link,
// the ad blocker, the DNS provider, a QR code read from a picture, and the
// ready page's connect button with its short celebration.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app_models/shell/connect_screen_model.h"
#include "app_models/servers/server_import_controller.h"
#include "app_models/servers/server_store.h"
#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

// Imports the community's free servers; reports progress texts, then the
// number of servers stored or why none were (with servers stored, what of
// the import could not be: the default server).
class FreeNodeImporter {
 public:
  virtual ~FreeNodeImporter() = default;
  virtual void run(std::function<void(QString status)> progress,
                   std::function<void(int stored, std::optional<QString> error)> done) = 0;
};

// Switches the ad blocker on with the community rules; the number of rules
// loaded, or why not.
class AdBlockActivator {
 public:
  virtual ~AdBlockActivator() = default;
  virtual void activate(std::function<void(std::optional<int> rules, std::optional<QString> error)> done) = 0;
};

struct DnsPreset {
  QString id;
  QString name;
  bool adBlocking = false;
  QString firstServer;
};

// The Smart DNS presets and the stored choice.
class DnsPresets {
 public:
  virtual ~DnsPresets() = default;
  virtual std::vector<DnsPreset> presets() const = 0;
  virtual QString selected() const = 0;
  // False when the choice could not be stored (nothing changed).
  [[nodiscard]] virtual bool select(const QString& id) = 0;
};

struct OnboardingServices {
  Preferences& preferences;
  ServerStore& servers;
  ServerImportController& imports;
  ToastCenter& toasts;
  Connection& connection;
  Scheduler& scheduler;
  FreeNodeImporter& freeNodes;
  AdBlockActivator& adBlock;
  DnsPresets& dns;
};

class OnboardingModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPages = 5;
  static constexpr int kCelebrationMs = 2000;
  enum Page { welcome = 0, firstServer = 1, adBlocker = 2, permission = 3, ready = 4 };

  explicit OnboardingModel(OnboardingServices services, QObject* parent = nullptr);
  ~OnboardingModel() override;

  int currentPage() const { return page_; }
  bool lastPage() const { return page_ >= kPages - 1; }
  QString mainButtonTitle() const { return lastPage() ? tr("Get Started") : tr("Continue"); }
  void mainButton();
  void goToNextPage();
  void goToNextPageAfterImport();
  // Stores "hasCompletedOnboarding" first, then tells the root view.
  void completeOnboarding();

  // First-server page.
  bool importingFreeNodes() const { return importingFreeNodes_; }
  QString freeNodesSubtitle() const;
  const std::optional<QString>& importError() const { return importError_; }
  void startFreeNodeImport();
  bool showingLinkField() const { return showingLinkField_; }
  void toggleLinkField();
  // Parses the pasted text and hands the server to the import road; the
  // page moves on once the server is stored. False (with a toast) when the
  // text is not a link: the field keeps it.
  bool importPastedLink(const QString& text);
  QString serversReadyText() const;  // "" without servers
  // "Scan QR Code": the page asks for a picture to read (this desktop has
  // no camera); the QR code's text, or none when the picture held none,
  // goes to the import road like a pasted link. No picture chosen: nothing.
  bool showingScanner() const { return showingScanner_; }
  void scanQRCode();
  void handleScanResult(const std::optional<QString>& text);
  void scanCancelled();

  // Ad-blocker page.
  QString adBlockSubtitle() const;
  // The last activation failed: the subtitle is its error.
  bool adBlockFailed() const { return !adBlockRules_ && !adBlockActivating_ && adBlockError_.has_value(); }
  bool adBlockActive() const { return adBlockRules_.has_value(); }
  bool adBlockActivating() const { return adBlockActivating_; }
  void activateAdBlock();
  std::vector<DnsPreset> dnsPresets() const { return services_.dns.presets(); }
  static QString dnsPresetSubtitle(const DnsPreset& preset);
  static QString dnsPresetBadge(const DnsPreset& preset);
  bool isSelected(const DnsPreset& preset) const { return services_.dns.selected() == preset.id; }
  void selectDnsPreset(const QString& id);

  // Ready page.
  QString readyHeadline() const;
  QString readyExplanation() const;
  bool showAddServersLaterNote() const;
  ConnectPhase readyButtonState() const;
  // Connects, or disconnects a tunnel that is up or coming up. A connect
  // that brings the tunnel up shows the celebration for two seconds; one
  // that fails shows nothing here (the controller reports it).
  void connectFromReadyPage();
  bool showCelebration() const { return showCelebration_; }

 signals:
  void changed();
  void completed();
  void scanRequested();

 private:
  bool importLink(const std::string& text, const QString& fallbackTitle);
  void onConnectionChanged();
  void celebrate();

  OnboardingServices services_;
  int page_ = welcome;
  bool importingFreeNodes_ = false;
  std::optional<QString> importStatus_;
  std::optional<QString> importError_;
  bool showingLinkField_ = false;
  bool adBlockActivating_ = false;
  std::optional<int> adBlockRules_;
  std::optional<QString> adBlockError_;
  bool showingScanner_ = false;
  // A connect from the ready page waits for its outcome; `attemptSeen_`
  // once the controller has begun it.
  bool awaitingConnect_ = false;
  bool attemptSeen_ = false;
  bool showCelebration_ = false;
  std::optional<Scheduler::TimerId> celebrationTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vindle::app
