#pragma once

// The resolver catalogue picker without widgets. In the global mode the
// chosen resolver becomes the Smart DNS upstream (stored, Smart DNS turned on,
// a connected tunnel told at once); in the per-server mode the choice goes to
// the caller and only the shared list of the user's own resolvers can change.

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app_models/dns/smart_dns_services.h"

namespace vindle::app {

class ResolverPickerModel final : public QObject {
  Q_OBJECT
 public:
  using OnSelect = std::function<void(const ResolverEntry&)>;

  // Global mode.
  explicit ResolverPickerModel(SmartDnsServices& services, QObject* parent = nullptr);
  // Per-server mode: `onSelect` gets each choice; `externalSelectedId` carries
  // the caller's current choice.
  ResolverPickerModel(SmartDnsServices& services, OnSelect onSelect, std::optional<QString> externalSelectedId,
                      QObject* parent = nullptr);

  bool perServer() const { return bool(onSelect_); }

  // The screen came on screen: the catalogue loads, the hint refreshes.
  void shown();

  const std::vector<ResolverEntry>& catalogue() const { return catalogue_; }
  bool catalogueLoaded() const { return catalogueLoaded_; }
  std::vector<ResolverEntry> filteredCatalogue() const;
  const std::vector<ResolverEntry>& customResolvers() const { return customResolvers_; }
  std::optional<QString> transport(const QString& id) const;
  QString displayName(const ResolverEntry& resolver) const { return services_.displayName(resolver.name); }
  const QString& selectedId() const { return selectedId_; }
  const QString& searchText() const { return searchText_; }
  void setSearchText(const QString& text);

  bool refreshing() const { return refreshing_; }
  const std::optional<QString>& refreshMessage() const { return refreshMessage_; }
  void refreshCatalogue();

  // Whether a row shows its test button, its spinner or its outcome.
  const std::optional<QString>& testingId() const { return testingId_; }
  std::optional<DnsTestResult> testResult(const QString& id) const;
  void testResolver(const ResolverEntry& resolver);

  // The Smart DNS resolver in force, for the hint (global mode only).
  const std::optional<QString>& hintResolver() const { return hintResolver_; }

  // False when the address gives no server string (nothing changes), or
  // when the settings file refused the choice (`notSaved` says so; the
  // writes stop at the first refused one).
  bool select(const ResolverEntry& resolver);

  // The add form.
  bool addOpen() const { return addOpen_; }
  void openAdd();
  void cancelAdd();  // keeps the typed text and the error
  const QString& newCustomInput() const { return newCustomInput_; }
  void setNewCustomInput(const QString& text);
  const std::optional<QString>& newCustomError() const { return newCustomError_; }
  bool saveCustomResolver();
  // Positions in the custom list as shown; a refused write keeps the list.
  void deleteCustomResolvers(const std::set<int>& positions);

  // The display name of the Smart DNS resolver in force; none while it is off.
  static std::optional<QString> activeSmartDNSLabel(const SmartDnsServices& services);

 signals:
  void changed();
  // A change the settings file refused, said once.
  void notSaved(const QString& text);

 private:
  void mergeTransports(const std::vector<ResolverEntry>& resolvers);
  void setSelectedId(const QString& id);
  void refreshHint();
  // False (and `notSaved` said) when the store refused the write.
  bool saved(bool written);

  SmartDnsServices& services_;
  OnSelect onSelect_;
  std::optional<QString> externalSelectedId_;
  std::vector<ResolverEntry> catalogue_;
  bool catalogueLoaded_ = false;
  std::map<QString, QString> transports_;
  std::vector<ResolverEntry> customResolvers_;
  QString selectedId_;
  QString searchText_;
  bool refreshing_ = false;
  std::optional<QString> refreshMessage_;
  bool addOpen_ = false;
  QString newCustomInput_;
  std::optional<QString> newCustomError_;
  std::map<QString, DnsTestResult> testResults_;
  std::optional<QString> testingId_;
  std::optional<QString> hintResolver_;
};

}  // namespace vindle::app
