// The gallery's pages of the traffic inspection screens: the HTTP inspector
// (with an exchange's detail), network activity, the privacy dashboard and
// the HTTPS decryption editor, each with data and empty; the editor also with
// a refused host name and a failed export.

#include <QDir>
#include <QTimeZone>

#include "app/gallery/gallery_pictures.h"
#include "app/inspection/http_exchange_dialog.h"
#include "app/inspection/http_inspector_page.h"
#include "app/inspection/network_activity_page.h"
#include "app/inspection/privacy_dashboard_page.h"
#include "app/shield/https_decryption_page.h"
#include "app_models/testing/fake_data_services.h"

namespace vindle::app {

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(15, 40), QTimeZone::utc());

class GalleryCaptureLog final : public HttpCaptureLog {
 public:
  std::vector<HttpExchange> rows;
  std::vector<HttpExchange> recent(int limit) override {
    return {rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(limit, std::ssize(rows))};
  }
  void clear() override { rows.clear(); }
};

void fill(GalleryCaptureLog& log) {
  const struct {
    const char* method;
    int status;
    const char* url;
  } rows[] = {
      {"GET", 200, "https://api.example.com/v1/profile"},
      {"POST", 201, "https://api.example.com/v1/orders"},
      {"GET", 304, "https://cdn.example.net/assets/app.js"},
      {"GET", 404, "https://api.example.com/v1/missing"},
      {"DELETE", 500, "https://api.example.com/v1/orders/42"},
      {"GET", 101, "https://ws.example.org/socket"},
  };
  int i = 0;
  for (const auto& r : rows) {
    HttpExchange e;
    e.id = QString::number(i);
    e.timestamp = kNow.addSecs(-37 * i);
    e.method = QString::fromLatin1(r.method);
    e.statusCode = r.status;
    e.url = QString::fromLatin1(r.url);
    e.requestHeaders = QStringLiteral(
        "GET /v1/profile HTTP/1.1\nHost: api.example.com\nAuthorization: Bearer eyJhbGciOi.secret\n"
        "Cookie: session=4f2a9c\nAccept: application/json");
    e.responseHeaders = QStringLiteral("HTTP/1.1 200 OK\nContent-Type: application/json\nSet-Cookie: id=77; HttpOnly");
    e.responseBody = QByteArray(R"({"name":"Alex","plan":"pro","devices":[1,2]})");
    log.rows.push_back(std::move(e));
    ++i;
  }
}

void fill(testing::MemoryLogStore& store) {
  const struct {
    const char* domain;
    const char* ip;
    int port;
    const char* policy;
    const char* status;
    std::int64_t up, down;
  } rows[] = {
      {"video.example.com", "203.0.113.7", 443, "proxy", "closed", 182'000, 48'300'000},
      {"api.example.net", "198.51.100.4", 443, "direct", "closed", 5'400, 21'000},
      {"ads.tracker.example", "192.0.2.9", 443, "reject", "rejected", 0, 0},
      {"", "203.0.113.50", 8080, "proxy", "timeout", 1'023, 0},
      {"cdn.example.com", "198.51.100.20", 443, "Auto", "closed", 12'800, 1'073'741'824},
  };
  int i = 0;
  for (const auto& r : rows) {
    ConnectionEntry e{QString::number(i), kNow.addSecs(-95 * i), QString::fromUtf8(r.domain),
                      QString::fromUtf8(r.policy), QString::fromUtf8(r.status), r.up, r.down,
                      QString::fromUtf8(r.ip), r.port};
    store.connections.push_back(e);
    ++i;
  }
}

HttpsDecryptionServices editorServices(HttpsDecryptionRecord* record) {
  HttpsDecryptionServices s;
  s.load = [record] { return *record; };
  s.save = [record](const HttpsDecryptionRecord& r) {
    *record = r;
    return true;
  };
  s.normalize = [](const QString& text) { return text.trimmed().toLower(); };
  s.saveRoot = [](const QString&) -> std::optional<QString> { return QStringLiteral("Permission denied"); };
  return s;
}

}  // namespace

bool renderTrafficScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  for (bool withData : {true, false}) {
    const QString state = withData ? QString() : QStringLiteral("-empty");
    GalleryCaptureLog captures;
    if (withData) fill(captures);
    HttpInspectorPage inspector(std::make_unique<HttpInspectorModel>(captures));
    inspector.model().load();
    ok &= writePagePicture(inspector, {760, 420}, out, QStringLiteral("http-inspector") + state + suffix, rendered);
    if (withData) {
      inspector.model().setSearchText(QStringLiteral("nothing"));
      ok &= writePagePicture(inspector, {760, 300}, out, QStringLiteral("http-inspector-nomatch") + suffix, rendered);
      HttpExchangeDialog detail(captures.rows.front());
      ok &= writePagePicture(detail, {560, 720}, out, QStringLiteral("http-inspector-detail") + suffix, rendered);
    }

    testing::MemoryLogStore store;
    if (withData) fill(store);
    NetworkActivityPage activity(std::make_unique<NetworkActivityModel>(store, [] { return kNow; }));
    activity.model().load();
    ok &= writePagePicture(activity, {760, 360}, out, QStringLiteral("network-activity") + state + suffix, rendered);

    storage::PrivacyStatsSnapshot figures{withData ? 1284 : 0, withData ? 8 : 0, withData ? 3 : 0, 7};
    PrivacyDashboardPage privacy(std::make_unique<PrivacyDashboardModel>(
        PrivacyDashboardModel::Services{[figures] { return figures; }, [] {}}));
    ok &= writePagePicture(privacy, {520, 560}, out, QStringLiteral("privacy-dashboard") + state + suffix, rendered);

    HttpsDecryptionRecord record{withData, {}};
    if (withData) record.hostnames = {QStringLiteral("api.example.com"), QStringLiteral("example.org")};
    HttpsDecryptionPage editor(std::make_unique<HttpsDecryptionModel>(editorServices(&record)));
    ok &= writePagePicture(editor, {560, 820}, out, QStringLiteral("https-decryption") + state + suffix, rendered);
    if (withData) {
      editor.model().setNewHostname(QStringLiteral("exa mple.com"));
      editor.model().addHostname();
      editor.model().exportRoot(QStringLiteral("/root/VindleProxyRootCA.cer"));
      ok &= writePagePicture(editor, {560, 900}, out, QStringLiteral("https-decryption-invalid") + suffix, rendered);
    }
  }
  return ok;
}

}  // namespace vindle::app
