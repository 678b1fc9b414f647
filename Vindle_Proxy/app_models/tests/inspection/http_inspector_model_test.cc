#include "app_models/inspection/http_inspector_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

namespace vindle::app {
namespace {

namespace hi = http_inspector;

class MemoryCaptureLog final : public HttpCaptureLog {
 public:
  std::vector<HttpExchange> rows;  // newest first
  int clears = 0;
  std::vector<HttpExchange> recent(int limit) override {
    return {rows.begin(), rows.begin() + std::min<std::size_t>(rows.size(), std::size_t(limit))};
  }
  void clear() override {
    ++clears;
    rows.clear();
  }
};

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

HttpExchange exchange(const char* id, const char* method, const char* url, int status, int ageSeconds = 0) {
  HttpExchange e;
  e.id = QString::fromLatin1(id);
  e.method = QString::fromLatin1(method);
  e.url = QString::fromLatin1(url);
  e.statusCode = status;
  e.timestamp = kNow.addSecs(-ageSeconds);
  return e;
}

TEST(HttpInspector, CredentialHeadersAreMasked) {
  const QString shown = hi::maskedHeaders(
      QStringLiteral("Authorization: Bearer sekrit\r\nCookie: session=c00kie\r\nX-Api-Key: k3y\r\n"
                     "Content-Type: text/plain\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n"));
  for (const char* secret : {"sekrit", "c00kie", "k3y", "dXNlcjpwdw"}) {
    EXPECT_FALSE(shown.contains(QLatin1String(secret))) << secret;
  }
  EXPECT_TRUE(shown.contains(QStringLiteral("Authorization: ••••")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Cookie: ••••")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Content-Type: text/plain")));
  // What the capture masked already is shown as it came.
  const QString masked = QStringLiteral("Set-Cookie: •••• (9 bytes)");
  EXPECT_EQ(hi::maskedHeaders(masked), masked);
}

TEST(HttpInspector, Tints) {
  using T = LogTint;
  const struct {
    int status;
    T tint;
  } statuses[] = {{200, T::green}, {299, T::green}, {300, T::orange}, {404, T::red},
                  {599, T::red},   {199, T::gray},  {600, T::gray},   {0, T::gray}};
  for (const auto& c : statuses) EXPECT_EQ(hi::statusTint(c.status), c.tint) << c.status;
  EXPECT_EQ(hi::methodTint(QStringLiteral("GET")), T::blue);
  EXPECT_EQ(hi::methodTint(QStringLiteral("POST")), T::green);
  EXPECT_EQ(hi::methodTint(QStringLiteral("get")), T::green);
}

TEST(HttpInspector, BodyTexts) {
  const struct {
    const char* name;
    QByteArray body;
    QString text;
  } cases[] = {
      {"object pretty-printed", QByteArray(R"({"a":1})"), QStringLiteral("{\n    \"a\": 1\n}")},
      {"bare number is text", QByteArray("12"), QStringLiteral("12")},
      {"plain UTF-8", QByteArray("héllo"), QString::fromUtf8("héllo")},
      {"binary", QByteArray("\xFF\xFE\x00", 3), QStringLiteral("Binary data (3 bytes)")},
  };
  for (const auto& c : cases) EXPECT_EQ(hi::bodyText(c.body), c.text) << c.name;
}

TEST(HttpInspector, DetailSizesAndBodySections) {
  const struct {
    std::optional<QByteArray> body;
    const char* size;
    bool section;
  } cases[] = {
      {std::nullopt, "0 B", false},
      {QByteArray(), "0 B", false},
      {QByteArray(1023, 'a'), "1023 B", true},
      {QByteArray(1024, 'a'), "1.0 KB", true},
      {QByteArray(1024 * 1024, 'a'), "1.0 MB", true},
  };
  for (const auto& c : cases) {
    HttpExchange e = exchange("1", "GET", "https://a.test/", 200);
    e.responseBody = c.body;
    e.requestHeaders = QStringLiteral("Cookie: a=b");
    const hi::Detail d = hi::detail(e);
    EXPECT_EQ(d.overview.back().value, QLatin1String(c.size));
    EXPECT_EQ(d.responseBody.has_value(), c.section) << c.size;
    EXPECT_FALSE(d.requestBody.has_value());
    EXPECT_FALSE(d.requestHeaders.contains(QStringLiteral("a=b")));
  }
  EXPECT_EQ(logs::formattedBytes(1073741824), QStringLiteral("1024.0 MB"));
}

// A body that was not kept is sized by its Content-Length, not "0 B"; a kept
// body by its bytes whatever the header says.
TEST(HttpInspector, BodySizeFallsBackToTheContentLength) {
  const struct {
    const char* name;
    std::optional<QByteArray> body;
    const char* headers;
    const char* size;
  } cases[] = {
      {"not kept", std::nullopt, "HTTP/1.1 200 OK\r\nContent-Length: 4379\r\n", "4.3 KB (not recorded)"},
      {"empty, lower-case header", QByteArray(), "content-length:12\r\nx: y", "12 B (not recorded)"},
      {"kept", QByteArray(4379, 'a'), "Content-Length: 99\r\n", "4.3 KB"},
      {"no header", std::nullopt, "Content-Type: text/html\r\n", "0 B"},
      {"a zero length", std::nullopt, "Content-Length: 0\r\n", "0 B"},
      {"not a number", std::nullopt, "Content-Length: lots\r\n", "0 B"},
      {"another header's end", std::nullopt, "X-Content-Length: 5\r\n", "0 B"},
  };
  for (const auto& c : cases) {
    HttpExchange e = exchange("1", "GET", "https://a.test/", 200);
    e.responseBody = c.body;
    e.responseHeaders = QString::fromLatin1(c.headers);
    EXPECT_EQ(hi::detail(e).overview.back().value, QString::fromLatin1(c.size)) << c.name;
  }
}

TEST(HttpInspector, SearchLooksAtTheUrlOnlyAndIgnoresCase) {
  MemoryCaptureLog log;
  log.rows = {exchange("a", "POST", "https://api.test/login", 200, 1), exchange("b", "GET", "https://cdn.test/x", 404, 2)};
  HttpInspectorModel model(log);
  model.load();
  const struct {
    const char* search;
    std::vector<const char*> ids;
  } cases[] = {{"", {"a", "b"}}, {"API", {"a"}}, {"post", {}}, {" api", {}}};
  for (const auto& c : cases) {
    model.setSearchText(QString::fromLatin1(c.search));
    std::vector<QString> ids;
    for (const HttpExchange* row : model.visibleRequests()) ids.push_back(row->id);
    std::vector<QString> want;
    for (const char* id : c.ids) want.push_back(QString::fromLatin1(id));
    EXPECT_EQ(ids, want) << c.search;
  }
  model.setSearchText(QStringLiteral("nothing"));
  EXPECT_EQ(model.emptyMessage(), QStringLiteral("No requests match “nothing”."));
  EXPECT_TRUE(model.canClear());
  EXPECT_FALSE(model.openDetail(QStringLiteral("a")));  // not shown: nothing opens
  model.setSearchText({});
  model.setSort(hi::Column::status, Qt::DescendingOrder);
  EXPECT_EQ(model.visibleRequests().front()->id, QStringLiteral("b"));
  EXPECT_TRUE(model.openDetail(QStringLiteral("a")));
  EXPECT_EQ(model.detailRequest()->url, QStringLiteral("https://api.test/login"));
}

TEST(HttpInspector, LoadsTheNewestHundredAndClearEmptiesTheLog) {
  MemoryCaptureLog log;
  for (int i = 0; i < 150; ++i) log.rows.push_back(exchange(QByteArray::number(i).constData(), "GET", "https://a.test/", 200, i));
  HttpInspectorModel model(log);
  QSignalSpy changed(&model, &HttpInspectorModel::changed);
  model.load();
  EXPECT_EQ(model.requests().size(), 100u);
  EXPECT_FALSE(model.emptyMessage());
  model.clearCaptured();
  EXPECT_EQ(log.clears, 1);
  EXPECT_TRUE(model.requests().empty());
  EXPECT_FALSE(model.canClear());
  EXPECT_EQ(model.emptyMessage(), QStringLiteral("No HTTP requests intercepted. Ensure HTTPS Decryption is enabled."));
  EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace vindle::app
