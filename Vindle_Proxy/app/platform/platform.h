#pragma once

// The desktop's counterparts of phone facilities the screens ask for: the
// clipboard, opening a URL with the default application, and the
// application's own arguments.

#include <QStringList>
#include <QUrl>

#include "app_models/shell/services.h"

namespace vindle::app {

class DesktopClipboard final : public Clipboard {
 public:
  std::optional<QString> text() const override;
  void setText(const std::optional<QString>& text) override;
};

// The program's version, as the build states it.
QString appVersion();

// Hands `url` to the desktop (the default browser for web addresses).
bool openWithDesktop(const QUrl& url);

// What a second start forwards to the running instance: its arguments that
// are known verbs, or "show" to bring the window forward.
QStringList forwardedRequests(const QStringList& arguments);

}  // namespace vindle::app
