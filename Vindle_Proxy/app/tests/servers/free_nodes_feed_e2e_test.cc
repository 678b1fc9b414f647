// The free-node page over the real settings store, feed download and server
// repository: nginx serves a feed on loopback and writes an access log. The
// feed list is the stored feed-address setting. Opening the page, switching
// the feature on and declining the disclosure, or trying to import before it
// is accepted, sends no request; accepting and importing fetches the feed
// once and puts its reachable servers into the server list.
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/servers/free_node_settings_store.h"
#include "app/servers/free_nodes_page.h"
#include "core_services/core_services.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"
#include "support/unique_fd.h"
#include "testing/local_nginx.h"

namespace vindle::app {
namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A plain TCP connect to the server's own address stands in for the engine's
// connect test: the feed's servers are loopback ports, open or closed.
std::optional<std::int64_t> connectProbe(const ProxyServer& node) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(node.port));
  if (::inet_pton(AF_INET, node.host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  return 1000;
}

class FreeNodesFeedEndToEnd : public storage::testing::StorageTest {};

TEST_F(FreeNodesFeedEndToEnd, NothingIsFetchedBeforeTheDisclosureAndTheImportFetchesTheFeedOnce) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
  const fs::path www = root() / "www";
  fs::create_directories(www);
  vindle::testing::LocalNginx nginx;
  const fs::path accessLog = root() / "access.log";
  nginx.serveFiles(www);
  nginx.addServerConfig("  access_log " + accessLog.string() + ";\n");
  fs::permissions(root(), fs::perms(0755));
  fs::permissions(www, fs::perms(0755));
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  // The silent port accepts connections: its server works; a port nothing
  // listens on (taken once nginx holds its own) does not.
  const int closed = vindle::testing::LocalNginx::freePort();
  const int open = std::stoi(nginx.silent("").substr(std::string("http://127.0.0.1:").size()));
  std::ofstream(www / "feed.txt") << "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:" << open << "#open\n"
                                  << "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:" << closed << "#closed\n";
  fs::permissions(www / "feed.txt", fs::perms(0644));
  const std::string feed = nginx.http("/files/feed.txt");
  auto& store = CoreServiceAccess::process().settings();
  auto& servers = CoreServiceAccess::process().servers();
  ASSERT_TRUE(store.setFreeNodesFeeds({feed}));
  ASSERT_TRUE(fs::exists(accessLog));

  StoreFreeNodeSettings service(store, servers, connectProbe);
  FreeNodesSettingsModel model(service);
  FreeNodesPage page(model);
  page.show();
  QApplication::processEvents();

  auto toggle = [&] { return page.findChild<QCheckBox*>(QStringLiteral("freeNodesEnabled")); };
  auto answerDisclosure = [&](const char* button) {
    toggle()->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      box = page.findChild<QMessageBox*>(QStringLiteral("freeNodesDisclosure"));
      return box && box->isVisible();
    }, 20000));
    box->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    QApplication::processEvents();
  };

  // Declined: nothing stored, no import section, and an import asked for
  // anyway starts nothing.
  answerDisclosure("declineDisclosure");
  EXPECT_FALSE(store.freeNodesAcknowledged());
  EXPECT_FALSE(store.freeNodesEnabled());
  EXPECT_FALSE(toggle()->isChecked());
  EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("importFreeNodes")));
  model.startImport();
  EXPECT_FALSE(model.isImporting());
  QApplication::processEvents();
  EXPECT_EQ(text(accessLog), "");

  // Accepted: the feature is on and the feed is listed, still without a request.
  answerDisclosure("acceptDisclosure");
  EXPECT_TRUE(store.freeNodesAcknowledged());
  EXPECT_TRUE(store.freeNodesEnabled());
  ASSERT_EQ(model.feeds().size(), 1u);
  EXPECT_EQ(model.feeds()[0].url.toStdString(), feed);
  EXPECT_EQ(text(accessLog), "");

  auto* run = page.findChild<QPushButton*>(QStringLiteral("importFreeNodes"));
  ASSERT_TRUE(run && run->isEnabled());
  run->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isImporting(); }, 120000));

  const std::string log = text(accessLog);
  EXPECT_EQ(lines(log), 1) << log;
  EXPECT_NE(log.find("GET /files/feed.txt"), std::string::npos) << log;
  EXPECT_NE(log.find(" 200 "), std::string::npos) << log;
  EXPECT_EQ(model.importResult().value_or(QString()).toStdString(), "Imported 1 working nodes.");
  EXPECT_EQ(model.nodeCount(), 1);
  int imported = 0;
  for (const auto& server : servers.servers()) {
    if (server.subscriptionURL != std::string(ProxyServer::kFreeFeedOrigin)) continue;
    ++imported;
    EXPECT_EQ(server.host, "127.0.0.1");
    EXPECT_EQ(server.port, open);
  }
  EXPECT_EQ(imported, 1);
}

}  // namespace
}  // namespace vindle::app
