#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vindle::testing {

// zbarimg's reading of a picture file; empty when it found nothing.
inline QString zbarRead(const QString& path) {
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!zbar.waitForFinished(60000)) return {};
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

}  // namespace vindle::testing
