#include "app/platform/platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>

#include "app_models/shell/app_launch.h"

namespace vindle::app {

std::optional<QString> DesktopClipboard::text() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text();
}

void DesktopClipboard::setText(const std::optional<QString>& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  if (text) clipboard->setText(*text);
}

QString appVersion() { return QStringLiteral(VINDLE_APP_VERSION); }

bool openWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

QStringList forwardedRequests(const QStringList& arguments) {
  QStringList requests;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (isKnownVerb(arguments[i])) requests << arguments[i];
  }
  if (requests.isEmpty()) requests << QStringLiteral("show");
  return requests;
}

}  // namespace vindle::app
