// The editor's save as the real program stores it: the record lands in the
// shared directory's list with its secrets in the credential file only, and
// the terminal program's engine configuration then uses the edited server.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "app/servers/editor/server_editor_dialog.h"
#include "app/servers/server_services.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage_fixture.h"
#include "testing/local_nginx.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"
#include "core_services/core_services.h"

namespace vindle::app {
namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

class ServerEditorEndToEnd : public storage::testing::StorageTest {};

TEST_F(ServerEditorEndToEnd, AnEditedServerIsWhatTheEngineConfigurationUsesAndItsSecretsStayApart) {
  storage::ServerRepository& repository = CoreServiceAccess::process().servers();
  RepositoryServerStore store(repository);
  ProxyServer vless = testing::sampleServer("Edit Me", "old.example", 443, ProxyProtocol::vless);
  vless.uuid = "6c7d8e9f-vless-secret-id-41a2";
  vless.tls = "tls";
  vless.shadowtlsPassword = "stls-secret-text-90b1";
  vless.clientCertificate = "-----BEGIN PRIVATE KEY-----\nclient-key-text-2f6d\n-----END PRIVATE KEY-----";
  store.importServer(vless);
  repository.setDefaultServerID(vless.id);

  ServerEditorDialog editor(store.servers().front());
  auto* host = editor.findChild<QLineEdit*>("host");
  ASSERT_TRUE(host);
  host->clear();
  QTest::keyClicks(host, "new.example");
  editor.accept();
  ASSERT_TRUE(editor.savedServer()) << editor.validationMessage().toStdString();
  store.saveServer(*editor.savedServer());

  std::string list = read(shared() / "proxy-servers.json");
  std::string credentials;
  for (const auto& [key, value] : storage::KeychainStore::readCredentialsFile()) credentials += value + "\n";
  for (const char* secret : {"6c7d8e9f-vless-secret-id-41a2", "stls-secret-text-90b1", "client-key-text-2f6d"}) {
    EXPECT_EQ(list.find(secret), std::string::npos) << secret;
    EXPECT_NE(credentials.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(list.find("new.example"), std::string::npos);

  std::string config = run(std::string(VINDLE_CLI_BINARY) + " engine-config --mode proxy 2>&1");
  EXPECT_NE(config.find("new.example"), std::string::npos) << config;
  EXPECT_EQ(config.find("old.example"), std::string::npos) << config;
  EXPECT_NE(config.find("6c7d8e9f-vless-secret-id-41a2"), std::string::npos) << "the engine gets the id back";
  EXPECT_NE(config.find("client-key-text-2f6d"), std::string::npos) << "and the client certificate";
}

// A subscription URL from the add sheet, against nginx on loopback: the
// servers of its share-link document are stored with the subscription, and
// a missing document is reported without storing anything.
TEST_F(ServerEditorEndToEnd, ASubscriptionURLStoresItsServersAndTheSubscription) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
  QTemporaryDir root;
  {
    QFile file(root.filePath("sub.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray links = "ss://YWVzLTI1Ni1nY206c3ViLXNlY3JldA@198.51.100.31:8388#Sub%20One\n"
                       "ss://YWVzLTI1Ni1nY206c3ViLXNlY3JldA@198.51.100.32:8388#Sub%20Two\n";
    file.write(links.toBase64());
  }
  vindle::testing::LocalNginx nginx;
  nginx.serveFiles(root.path().toStdString());
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;

  storage::ServerRepository& repository = CoreServiceAccess::process().servers();
  testing::RecordingLog log;
  StoreSubscriptionFeed feed(repository, log);
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  SubscriptionImportModel model(feed, toasts);
  auto waitForToast = [&] {
    QElapsedTimer waited;
    waited.start();
    while (!toasts.current() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  };
  const QString url = QString::fromStdString(nginx.http("/files/sub.txt"));
  model.importSubscriptionURL(url);
  waitForToast();
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Imported 2 servers"));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("From subscription 127.0.0.1"));
  toasts.dismiss();
  clock.advance(300);
  std::vector<std::string> hosts;
  for (const auto& server : repository.servers()) hosts.push_back(server.host);
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "198.51.100.31"), hosts.end());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), "198.51.100.32"), hosts.end());
  ASSERT_EQ(repository.subscriptions().size(), 1u);
  EXPECT_EQ(repository.subscriptions()[0].url, url.toStdString());
  EXPECT_EQ(repository.subscriptions()[0].name, "127.0.0.1");

  const std::size_t before = repository.servers().size();
  model.importSubscriptionURL(QString::fromStdString(nginx.http("/files/missing.txt")));
  waitForToast();
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Subscription failed"));
  EXPECT_EQ(repository.servers().size(), before);
  EXPECT_EQ(repository.subscriptions().size(), 1u);
}

}  // namespace
}  // namespace vindle::app
