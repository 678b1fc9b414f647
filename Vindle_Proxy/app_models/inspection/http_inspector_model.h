#pragma once

// The HTTP inspector's state: the newest exchanges the interception path
// captured, the URL search, the sort, the detail of one exchange and the
// clear command. Header values that carry credentials (Authorization,
// Cookie, API keys...) are masked in everything shown, whatever the capture
// kept.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/log_table_model.h"

namespace vindle::app {

struct HttpExchange {
  QString id;
  QDateTime timestamp;
  QString url;
  QString method;
  int statusCode = 0;
  QString requestHeaders;
  std::optional<QByteArray> requestBody;
  QString responseHeaders;
  std::optional<QByteArray> responseBody;
};

// The capture log of the log store. `recent` gives newest first and an empty
// list when the store is missing or the read fails.
class HttpCaptureLog {
 public:
  virtual ~HttpCaptureLog() = default;
  virtual std::vector<HttpExchange> recent(int limit) = 0;
  // Empties the HTTP log only; connections, DNS and traffic logs stay.
  virtual void clear() = 0;
};

namespace http_inspector {

enum class Column { method, status, url, time };

// Headers as shown: one "Name: value" a line, the values of credential
// headers replaced by "•••• (N bytes)" (a value the capture masked already
// stays as it is).
QString maskedHeaders(const QString& headers);
// "GET" blue, anything else (also "get") green.
LogTint methodTint(const QString& method);
// 200-299 green, 300-399 orange, 400-599 red, else gray.
LogTint statusTint(int status);
// A JSON object or array pretty-printed, else the UTF-8 text, else
// "Binary data (N bytes)".
QString bodyText(const QByteArray& body);
std::optional<QString> prettyJSON(const QByteArray& body);
// The rows whose URL holds `search` (case ignored, not trimmed), sorted.
std::vector<const HttpExchange*> visible(const std::vector<HttpExchange>& rows, const QString& search, Column column,
                                         Qt::SortOrder order);

// The detail sheet's content.
struct Detail {
  struct Row {
    QString title;
    QString value;
  };
  std::vector<Row> overview;  // URL, Method, Status, Time, Request size, Response size
  QString requestHeaders;      // masked
  std::optional<QString> requestBody;  // only for a body of at least one byte
  QString responseHeaders;     // masked
  std::optional<QString> responseBody;
};
Detail detail(const HttpExchange& exchange);

}  // namespace http_inspector

class HttpInspectorModel final : public LogTableModel<HttpExchange, http_inspector::Column> {
  Q_OBJECT
 public:
  static constexpr int kRowLimit = 100;
  static constexpr int kRefreshMs = 2000;

  explicit HttpInspectorModel(HttpCaptureLog& log, QObject* parent = nullptr);

  // Reads the newest captures again (on display and every refresh tick).
  void load();
  const std::vector<HttpExchange>& requests() const { return table_.rows(); }

  std::vector<const HttpExchange*> visibleRequests() const { return table_.visible(); }
  // None while rows are shown; else the no-captures or no-match text.
  std::optional<QString> emptyMessage() const;

  const std::optional<HttpExchange>& detailRequest() const { return table_.detail(); }

  bool canClear() const { return !table_.rows().empty(); }
  // Empties the HTTP capture log and reads it again.
  void clearCaptured();

 private:
  HttpCaptureLog& log_;
};

}  // namespace vindle::app
