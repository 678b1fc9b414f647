// The editor's save as the real program stores it: the record lands in the
// shared directory's list with its secrets in the credential file only, and
// the terminal program's engine configuration then uses the edited server.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "app/server_editor_dialog.h"
#include "app/server_services.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage_fixture.h"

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
  storage::ServerRepository& repository = storage::ServerRepository::shared();
  RepositoryServerStore store(repository);
  ProxyServer vless;
  vless.id = Uuid::random();
  vless.type = ProxyProtocol::vless;
  vless.name = "Edit Me";
  vless.host = "old.example";
  vless.port = 443;
  vless.uuid = "6c7d8e9f-vless-secret-id-41a2";
  vless.tls = "tls";
  vless.shadowtlsPassword = "stls-secret-text-90b1";
  store.importServer(vless);
  repository.setDefaultServerID(vless.id);

  ServerEditorDialog editor(store.servers().front());
  editor.setAlertsEnabled(false);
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
  for (const char* secret : {"6c7d8e9f-vless-secret-id-41a2", "stls-secret-text-90b1"}) {
    EXPECT_EQ(list.find(secret), std::string::npos) << secret;
    EXPECT_NE(credentials.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(list.find("new.example"), std::string::npos);

  std::string config = run(std::string(VINDLE_CLI_BINARY) + " engine-config --mode proxy 2>&1");
  EXPECT_NE(config.find("new.example"), std::string::npos) << config;
  EXPECT_EQ(config.find("old.example"), std::string::npos) << config;
  EXPECT_NE(config.find("6c7d8e9f-vless-secret-id-41a2"), std::string::npos) << "the engine gets the id back";
}

}  // namespace
}  // namespace vindle::app
