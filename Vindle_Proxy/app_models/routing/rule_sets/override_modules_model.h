#pragma once

// The override modules screen without widgets: a module from a file, an
// https address or pasted text is read and its hook code downloaded, then
// shown (hosts it adds to HTTPS decryption, each script's size and SHA-256,
// rewrites and rules) until the person imports or drops it. Only addresses
// with the https scheme, in any case, are fetched.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/routing/rule_sets/rule_set_services.h"

namespace vindle::app {

class ToastCenter;

class OverrideModulesModel final : public QObject {
  Q_OBJECT
 public:
  OverrideModulesModel(ModuleService& service, ToastCenter& toasts, QObject* parent = nullptr);

  // The address with blanks and tabs around it removed, when its scheme is
  // https; nullopt otherwise.
  static std::optional<QString> fetchableURL(const QString& text);

  void importFile(const QString& path);
  void fetch(const QString& urlText);
  // Empty after trimming blanks and line breaks: nothing to parse.
  static bool canParse(const QString& text) { return !text.trimmed().isEmpty(); }
  void parse(const QString& text);

  bool isFetching() const { return fetching_ > 0; }
  const std::optional<InstallConsent>& pending() const { return pending_; }
  // The preview's title: the module's name, or "Module".
  QString previewTitle() const;
  // Imports the preview; when the store refuses the entry the error message
  // says so instead of the "Imported" toast.
  void install();
  void cancel();

  const std::optional<QString>& errorMessage() const { return error_; }
  void clearError();

 signals:
  void changed();

 private:
  void prepare(const QString& text, const QString& source);
  void answer(Prepared prepared);

  ModuleService& service_;
  ToastCenter& toasts_;
  int fetching_ = 0;
  std::optional<InstallConsent> pending_;
  std::optional<QString> error_;
};

}  // namespace vindle::app
