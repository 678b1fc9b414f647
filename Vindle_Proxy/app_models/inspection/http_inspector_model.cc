#include "app_models/inspection/http_inspector_model.h"

#include "app_models/shell/sorted_rows.h"

#include <QJsonDocument>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>

#include "http1_codec/head.h"
#include "storage/http_log_policy.h"

namespace vindle::app {

namespace http_inspector {

QString maskedHeaders(const QString& headers) {
  return QString::fromStdString(storage::redactedHeaderText(headers.toStdString()));
}

LogTint methodTint(const QString& method) { return method == QLatin1String("GET") ? LogTint::blue : LogTint::green; }

LogTint statusTint(int status) {
  if (status >= 200 && status <= 299) return LogTint::green;
  if (status >= 300 && status <= 399) return LogTint::orange;
  if (status >= 400 && status <= 599) return LogTint::red;
  return LogTint::gray;
}

std::optional<QString> prettyJSON(const QByteArray& body) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || document.isNull()) return std::nullopt;
  return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
}

QString bodyText(const QByteArray& body) {
  if (auto pretty = prettyJSON(body)) return *pretty;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(body);
  if (!decoder.hasError()) return text;
  return QObject::tr("Binary data (%1 bytes)").arg(body.size());
}

std::vector<const HttpExchange*> visible(const std::vector<HttpExchange>& rows, const QString& search, Column column,
                                         Qt::SortOrder order) {
  auto keep = [&](const HttpExchange& row) { return search.isEmpty() || row.url.contains(search, Qt::CaseInsensitive); };
  auto less = [column](const HttpExchange* a, const HttpExchange* b) {
    switch (column) {
      case Column::method: return a->method < b->method;
      case Column::status: return a->statusCode < b->statusCode;
      case Column::url: return a->url < b->url;
      case Column::time: break;
    }
    return a->timestamp < b->timestamp;
  };
  return keptAndSorted(rows, keep, less, order);
}

Detail detail(const HttpExchange& exchange) {
  Detail d;
  // The body's size as recorded; a body that was not kept (the capture's
  // limits) is sized by its Content-Length instead of reading "0 B".
  auto size = [](const std::optional<QByteArray>& body, const QString& headers) {
    if (body && !body->isEmpty()) return logs::formattedBytes(body->size());
    const QByteArray block = headers.toUtf8();
    const auto declared = vc::http1::declared_length(std::string_view(block.constData(), static_cast<size_t>(block.size())));
    if (declared && *declared > 0 && *declared <= static_cast<uint64_t>(INT64_MAX)) {
      return QObject::tr("%1 (not recorded)").arg(logs::formattedBytes(static_cast<std::int64_t>(*declared)));
    }
    return logs::formattedBytes(0);
  };
  d.overview = {{QObject::tr("URL"), exchange.url},
                {QObject::tr("Method"), exchange.method},
                {QObject::tr("Status"), QString::number(exchange.statusCode)},
                {QObject::tr("Time"), QLocale().toString(exchange.timestamp.toLocalTime(), QLocale::ShortFormat)},
                {QObject::tr("Request Body"), size(exchange.requestBody, exchange.requestHeaders)},
                {QObject::tr("Response Body"), size(exchange.responseBody, exchange.responseHeaders)}};
  d.requestHeaders = maskedHeaders(exchange.requestHeaders);
  d.responseHeaders = maskedHeaders(exchange.responseHeaders);
  if (exchange.requestBody && !exchange.requestBody->isEmpty()) d.requestBody = bodyText(*exchange.requestBody);
  if (exchange.responseBody && !exchange.responseBody->isEmpty()) d.responseBody = bodyText(*exchange.responseBody);
  return d;
}

}  // namespace http_inspector

HttpInspectorModel::HttpInspectorModel(HttpCaptureLog& log, QObject* parent)
    : LogTableModel(http_inspector::visible, http_inspector::Column::time, Qt::DescendingOrder, parent), log_(log) {}

void HttpInspectorModel::load() { showRows(log_.recent(kRowLimit)); }

std::optional<QString> HttpInspectorModel::emptyMessage() const {
  if (table_.rows().empty()) return tr("No HTTP requests intercepted. Ensure HTTPS Decryption is enabled.");
  if (!visibleRequests().empty()) return std::nullopt;
  return tr("No requests match “%1”.").arg(table_.search());
}

void HttpInspectorModel::clearCaptured() {
  log_.clear();
  load();
}

}  // namespace vindle::app
