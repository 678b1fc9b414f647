#include "app/inspection/traffic_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>

#include "app/platform/linux_permission_probes.h"
#include "certs/certificate_manager.h"
#include "enginehost/native_core_bridge.h"
#include "storage/sqlite_store.h"
#include "support/files.h"

namespace vindle::app {

namespace {

std::optional<QByteArray> bytes(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  return QByteArray::fromStdString(*body);
}

}  // namespace

std::vector<HttpExchange> SQLiteCaptureLog::recent(int limit) {
  std::vector<HttpExchange> rows;
  for (const auto& log : store_().getRecentHTTPRequests(limit)) {
    HttpExchange e;
    e.id = QString::fromStdString(log.id.string());
    e.timestamp = QDateTime::fromMSecsSinceEpoch(std::int64_t(log.timestamp.unixSeconds() * 1000.0), QTimeZone::utc());
    e.url = QString::fromStdString(log.url);
    e.method = QString::fromStdString(log.method);
    e.statusCode = int(log.statusCode);
    e.requestHeaders = QString::fromStdString(log.requestHeaders);
    e.requestBody = bytes(log.requestBody);
    e.responseHeaders = QString::fromStdString(log.responseHeaders);
    e.responseBody = bytes(log.responseBody);
    rows.push_back(std::move(e));
  }
  return rows;
}

void SQLiteCaptureLog::clear() { store_().deleteHTTPRequests(); }

HttpsDecryptionServices decryptionServices(CoreServices& core, std::function<HttpsDecryptionRecord()> load,
                                           std::function<bool(const HttpsDecryptionRecord&)> save) {
  HttpsDecryptionServices s;
  s.load = std::move(load);
  s.save = std::move(save);
  s.normalize = [](const QString& text) {
    return QString::fromStdString(enginehost::NativeCoreBridge::normalizeMitMHost(text.toStdString()));
  };
  s.saveRoot = [&certificates = core.certificates](const QString& path) -> std::optional<QString> {
    try {
      auto der = certificates.rootCertificateDER();
      std::error_code error = writeFileAtomically(path.toStdString(), std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
      if (error) return QString::fromStdString(error.message());
      return std::nullopt;
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  };
  s.reveal = [](const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  };
  s.trustInBrowsers = [&certificates = core.certificates]() -> std::optional<QString> {
    try {
      auto der = certificates.rootCertificateDER();
      QString why;
      auto written = addToBrowserDatabases(std::string(der.begin(), der.end()), QDir::homePath(),
                                           QStandardPaths::findExecutable(QStringLiteral("certutil")), &why);
      if (!written) return why;
      return std::nullopt;
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  };
  s.run = [](const QString& program, const QStringList& arguments, std::function<void(int)> done) {
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
      done(status == QProcess::NormalExit ? code : -1);
      process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      done(-1);
      process->deleteLater();
    });
    process->start(program, arguments);
  };
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vindleproxy"));
  s.cli = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("/usr/bin/vindleproxy");
  // The privileged run reads this person's root from a private copy (root's
  // own credential file holds another root, or none).
  s.rootPemFile = [&certificates = core.certificates]() -> std::optional<QString> {
    try {
      const std::string pem = certificates.exportRoot(certs::RootFormat::pem);
      QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
      if (folder.isEmpty()) folder = QDir::tempPath();
      const QString path = QDir(folder).filePath(QStringLiteral("vindleproxy-root.pem"));
      if (writeFileAtomically(path.toStdString(), pem, {.mode = 0600})) return std::nullopt;
      return path;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return s;
}

}  // namespace vindle::app
