#include "app_models/servers/editor/editor_imports_model.h"
#include "app_models/servers/editor/server_dns_picker_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

// The import fills what the server has and leaves the form's own choices.
TEST(EditorImports, AnImportedServerFillsTheFormAndKeepsItsOwnChoices) {
  ServerForm form = ServerForm::forNewServer();
  form.selectedType = ProxyProtocol::vless;
  form.method = "chacha20-ietf-poly1305";
  form.ech = "kept-ech";
  form.shadowtlsPassword = "kept";
  form.fragmentEnabled = true;
  form.clientCertificate = "cert";
  form.resolveDNSLocally = true;
  form.dnsResolverOverrideServers = std::vector<std::string>{"1.1.1.1"};
  form.dnsResolverOverrideLabel = "Cloudflare";
  form.remark = "old";
  ProxyServer server = testing::sampleServer("Imported", "edge.example", 8443, ProxyProtocol::vless);
  server.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  server.transport = "ws";
  server.wsPath = "/ray";
  server.mux = "off";
  server.alpn = std::vector<std::string>{"h2", "http/1.1"};
  server.wgCipher = "AES128-GCM";
  server.pluginOptions = std::map<std::string, std::string>{{"raw", "mode=websocket"}};
  form.applyImportedServer(server);

  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"host", form.host, "edge.example"},
      {"port as decimal text", form.port, "8443"},
      {"uuid", form.uuid, *server.uuid},
      {"absent password empties the secret", form.secret, ""},
      {"absent method keeps the form's", form.method, "chacha20-ietf-poly1305"},
      {"transport", form.selectedTransport, "ws"},
      {"path", form.wsPath, "/ray"},
      {"absent TLS is none", form.tlsMode, "none"},
      {"ALPN joined without spaces", form.alpn, "h2,http/1.1"},
      {"cipher lower-cased", form.wgCipher, "aes128-gcm"},
      {"plug-in options from raw", form.pluginOpts, "mode=websocket"},
      {"absent remark takes the name", form.remark, "Imported"},
      {"ECH stays", form.ech, "kept-ech"},
      {"ShadowTLS password stays", form.shadowtlsPassword, "kept"},
      {"client certificate stays", form.clientCertificate, "cert"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_FALSE(form.muxEnabled);  // "off"
  EXPECT_TRUE(form.fragmentEnabled);
  EXPECT_TRUE(form.resolveDNSLocally);
  EXPECT_EQ(form.dnsResolverOverrideLabel, "Cloudflare");

  // Another protocol: the type change follows with the imported values.
  ProxyServer trojan;
  trojan.type = ProxyProtocol::trojan;
  trojan.name = "T";
  trojan.host = "t.example";
  trojan.port = 443;
  trojan.password = "pw";
  trojan.transport = "kcp";  // not offered for trojan
  form.applyImportedServer(trojan);
  EXPECT_EQ(form.selectedType, ProxyProtocol::trojan);
  EXPECT_EQ(form.secret, "pw");
  EXPECT_EQ(form.tlsMode, "tls");  // the only mode trojan has
  EXPECT_NE(form.selectedTransport, "kcp");
}

TEST(EditorImports, ScanAndCloudFillTheFormOrExplain) {
  testing::FakeFetcher fetcher;
  EditorImportsModel model(&fetcher);
  ServerForm form = ServerForm::forNewServer();
  EXPECT_EQ(model.applyScan(form, std::nullopt), QStringLiteral("No QR code was found in the picture."));
  EXPECT_TRUE(model.applyScan(form, QStringLiteral("not a link")).has_value());
  EXPECT_EQ(form.host, "");  // a failed scan leaves the form
  EXPECT_FALSE(model.applyScan(form, QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.4:8388#Scanned")));
  EXPECT_EQ(form.host, "198.51.100.4");
  EXPECT_EQ(form.remark, "Scanned");

  ProxyServer first, second;
  first.id = Uuid::random();
  first.type = ProxyProtocol::trojan;
  first.name = "First";
  first.host = "c.example";
  first.port = 443;
  second = first;
  second.host = "second.example";
  fetcher.bodies["https://cloud.example/one.json"] =
      QByteArray::fromStdString("[" + first.toJSON().dump() + "," + second.toJSON().dump() + "]");
  fetcher.bodies["https://cloud.example/empty.json"] = "[]";
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> host;
    const char* error;
  } cases[] = {
      {"a record list gives its first", "https://cloud.example/one.json", "c.example", ""},
      {"an empty list", "https://cloud.example/empty.json", std::nullopt, "Unsupported JSON format."},
      {"no such document", "https://cloud.example/gone.json", std::nullopt, "Could not connect to the server."},
      {"not http(s)", "file:///etc/passwd", std::nullopt, "Invalid URL"},
  };
  for (const auto& c : cases) {
    QSignalSpy importing(&model, &EditorImportsModel::importingChanged);
    std::optional<ProxyServer> got;
    QString error;
    bool answered = false;
    model.importFromCloud(QString::fromLatin1(c.url), [&](std::optional<ProxyServer> server, QString text) {
      answered = true;
      got = std::move(server);
      error = text;
    });
    EXPECT_TRUE(answered) << c.name;
    EXPECT_FALSE(model.isImporting()) << c.name;
    EXPECT_EQ(got ? std::optional<std::string>(got->host) : std::nullopt, c.host) << c.name;
    EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.name;
  }
  EXPECT_EQ(fetcher.fetched.size(), 3u);  // the file: URL never reached the fetcher
}

class FakeDirectory final : public DnsDirectory {
 public:
  std::vector<DnsPresetEntry> presets() const override {
    return {{"cloudflare", "Cloudflare", {"https://1.1.1.1/dns-query", "1.0.0.1"}},
            {"google", "Google", {"8.8.8.8"}},
            {"adguard", "AdGuard", {}},
            {"quad9", "Quad9", {"9.9.9.9"}}};
  }
  QString applicationDefault() const override { return current; }
  void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) override { done({}); }
  std::optional<std::string> serverString(const QString& url) const override {
    if (url.startsWith(QLatin1String("sdns://AgcA"))) return "https://doh.example/dns-query";
    if (url.startsWith(QLatin1String("sdns://"))) return std::nullopt;
    return url.toStdString();
  }
  QString current;
};

TEST(ServerDnsPicker, MarksAndChoices) {
  FakeDirectory directory;
  auto marks = [](const ServerDnsPickerModel& model) {
    QString out = model.defaultRow().checked ? QStringLiteral("D") : QStringLiteral("-");
    for (const auto& row : model.presetRows()) out += row.checked ? row.title.left(1) : QStringLiteral("-");
    return out;
  };
  struct Case {
    const char* name;
    ServerDnsPickerModel::Servers servers;
    ServerDnsPickerModel::Label label;
    const char* marks;
  } cases[] = {
      {"nothing chosen: the default", std::nullopt, std::nullopt, "D----"},
      {"a preset", std::vector<std::string>{"https://1.1.1.1/dns-query", "1.0.0.1"}, "Cloudflare", "-C---"},
      {"the preset's name with other servers", std::vector<std::string>{"1.1.1.1"}, "Cloudflare", "-----"},
  };
  for (const auto& c : cases) {
    ServerDnsPickerModel model(directory, c.servers, c.label);
    EXPECT_EQ(marks(model), QString::fromLatin1(c.marks)) << c.name;
  }

  ServerDnsPickerModel model(directory, std::nullopt, std::nullopt);
  EXPECT_EQ(model.defaultRow().subtitle, QStringLiteral("No Smart DNS resolver chosen"));
  directory.current = QStringLiteral("Google");
  EXPECT_EQ(model.defaultRow().subtitle, QStringLiteral("Google"));
  auto rows = model.presetRows();
  EXPECT_EQ(rows[0].symbol, QStringLiteral("cloud.fill"));
  EXPECT_EQ(rows[2].subtitle, QString());  // no servers
  EXPECT_EQ(rows[3].symbol, QStringLiteral("server.rack"));
  EXPECT_EQ(rows[3].tint, ServerDnsPickerModel::Row::Tint::brand);

  QSignalSpy closes(&model, &ServerDnsPickerModel::dismissRequested);
  model.choosePreset(QStringLiteral("google"));
  EXPECT_EQ(model.servers(), (std::vector<std::string>{"8.8.8.8"}));
  EXPECT_EQ(model.label(), "Google");
  // Undecodable or empty addresses change nothing and do not close.
  EXPECT_FALSE(model.chooseCatalogue({QStringLiteral("Broken"), QStringLiteral("sdns://zz")}));
  EXPECT_FALSE(model.chooseCatalogue({QStringLiteral("Empty"), QString()}));
  EXPECT_EQ(model.label(), "Google");
  // A stamp is stored as its decoded server string.
  EXPECT_TRUE(model.chooseCatalogue({QStringLiteral("Example DoH"), QStringLiteral("sdns://AgcAAAAA")}));
  EXPECT_EQ(model.servers(), (std::vector<std::string>{"https://doh.example/dns-query"}));
  EXPECT_EQ(model.label(), "Example DoH");
  model.chooseDefault();
  EXPECT_FALSE(model.servers());
  EXPECT_FALSE(model.label());
  EXPECT_EQ(closes.count(), 3);
  EXPECT_EQ(ServerDnsPickerModel::summary(std::nullopt), QStringLiteral("App Default"));
}

}  // namespace
}  // namespace vindle::app
