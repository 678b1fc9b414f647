#pragma once

// "Show QR Code": a server's share link, or a subscription's URL, shown as a
// QR code with the name it belongs to and a "Copy Link" button. The link holds
// a secret (the server's password or key, a subscription's access token): it
// goes to the clipboard only when the person asks, and never to a log.

#include <QObject>
#include <QString>

#include <optional>

#include "app_models/shell/services.h"
#include "model/proxy_server.h"

namespace vindle::app {

// What a sheet shows: the name, and the link text when there is one.
struct QrShareSubject {
  QString title;
  std::optional<QString> link;  // none: nothing can be shared
  bool subscription = false;

  // A server: its share link, or none when no link form carries it.
  static QrShareSubject server(const ProxyServer& server);
  // A subscription: its URL as stored.
  static QrShareSubject subscriptionURL(const QString& name, const QString& url);
};

class QrShareModel final : public QObject {
  Q_OBJECT
 public:
  QrShareModel(QrShareSubject subject, Clipboard& clipboard, QObject* parent = nullptr);

  // Whether a server's menu offers "Show QR Code": every server but groups.
  static bool offeredFor(const ProxyServer& server);

  QString windowTitle() const { return tr("Show QR Code"); }
  QString title() const { return subject_.title; }
  bool shareable() const { return subject_.link.has_value(); }
  QString link() const { return subject_.link.value_or(QString()); }
  // The one line under the code: why the link is private, or why there is
  // no link.
  QString note() const;
  // Shown instead of the picture when the link is too long for a QR code.
  QString tooLongText() const { return tr("This link is too long for a QR code. Use Copy Link instead."); }
  QString copyTitle() const { return copied_ ? tr("Copied") : tr("Copy Link"); }
  bool copied() const { return copied_; }

  // Puts the link on the clipboard.
  void copyLink();

 signals:
  void changed();

 private:
  QrShareSubject subject_;
  Clipboard& clipboard_;
  bool copied_ = false;
};

}  // namespace vindle::app
