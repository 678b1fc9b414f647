#pragma once

// The prompt in front of every change a link or a file from outside asks
// for: it names what would change and where the request comes from (the
// host, the file, or the program's own link scheme), warns when a
// subscription would travel over plain http, and carries the change out only
// when the person chooses the accepting button. Any other way of closing the
// prompt declines it, and a declined request changes nothing. One request
// waits at a time; a newer one replaces it. Log lines carry only the
// redacted link.

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include "app_models/shell/services.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

struct LinkApproval {
  enum class Kind {
    subscription,    // a subscription address to download and keep updated
    shareLink,       // one server link
    servers,         // a text of server links (`count` of them)
    configuration,   // a configuration document to add as an entry
    configURL,       // a configuration to download
    profile,         // a sing-box or Clash profile to store and activate
    module,          // a module to download; its remote scripts stay off
    geoipDatabase,   // a MaxMind database file
    routingProfile,  // routing profiles added, turned on or off
    command,         // a command of the program's own link scheme
  };

  Kind kind = Kind::shareLink;
  // Where it comes from: a host, or a file's name (`fromFile`); empty for
  // the program's own command links and for a URL without a host.
  QString source;
  bool fromFile = false;
  // What it names: a subscription's or profile's display name, a command's
  // description ("connect", "select “Tokyo 1”"), a database kind.
  std::optional<QString> subject;
  int count = 0;
  // A subscription or configuration address over plain http.
  bool plainHttp = false;
  // The link in its redacted form (the only form that reaches the log), and
  // the kind's name for the log line.
  QString redacted;
  std::function<void()> perform;
};

class LinkApprovalModel final : public QObject {
  Q_OBJECT
 public:
  LinkApprovalModel(ToastCenter& toasts, AppLog& log, QObject* parent = nullptr);

  struct Pending {
    QUuid id;
    LinkApproval request;
  };
  const std::optional<Pending>& pending() const { return pending_; }

  // Opens the prompt for `request`, replacing any open one.
  void present(LinkApproval request);
  // Carries the pending request out ("Add").
  void approve();
  // Drops it: "Didn’t import" / "Nothing was added.".
  void decline();

  // The prompt's texts for a request.
  static QString title(const LinkApproval& request);
  static QString message(const LinkApproval& request);
  static QString acceptButton(const LinkApproval& request);
  static const char* kindName(LinkApproval::Kind kind);

 signals:
  void pendingChanged();

 private:
  // Closes the prompt and logs how it ended ("approved", "declined").
  Pending settle(const char* outcome);

  ToastCenter& toasts_;
  AppLog& log_;
  std::optional<Pending> pending_;
};

}  // namespace vindle::app
