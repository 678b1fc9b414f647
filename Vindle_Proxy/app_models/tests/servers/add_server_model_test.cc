#include "app_models/servers/add_server_model.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using testing::FakeClipboard;
using testing::RecordingSubscriptions;

// aes-256-gcm:secret-pw at 203.0.113.9:8388, and a VMess link to vm.example.
const QString kSs = QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
const QString kVmess = QStringLiteral(
    "vmess://eyJ2IjoiMiIsInBzIjoiT3NsbyIsImFkZCI6InZtLmV4YW1wbGUiLCJwb3J0IjoiNDQzIiwiaWQiOiJiODMxMzgxZC02MzI0LTRk"
    "NTMtYWQ0Zi04Y2RhNDhiMzA4MTEiLCJhaWQiOiIwIiwibmV0IjoidGNwIiwidHlwZSI6Im5vbmUiLCJ0bHMiOiIifQ==");

class AddServer : public ::testing::Test, public testing::ImportRig {
 protected:
  std::vector<std::string> probedHosts() {
    std::vector<std::string> hosts;
    for (const auto& [server, done] : prober.waiting) hosts.push_back(server.host);
    return hosts;
  }
  RecordingSubscriptions subscriptions;
  FakeClipboard clipboard;
  AddServerModel model{imports, subscriptions, clipboard, toasts};
};

TEST_F(AddServer, ClipboardLinksStartLaterOnesFirstAndSayHowMany) {
  clipboard.content = kSs + QStringLiteral(" ") + kVmess + QStringLiteral("\nnot a link\n");
  EXPECT_TRUE(model.importFromClipboard());
  EXPECT_EQ(probedHosts(), (std::vector<std::string>{"vm.example", "203.0.113.9"}));
  bool saw = false;
  while (toasts.current()) {
    if (toasts.current()->title == "Importing 2 servers") {
      saw = true;
      EXPECT_EQ(toasts.current()->message, QStringLiteral("Found on your clipboard"));
    }
    toasts.dismiss();
    clock.advance(1000);
  }
  EXPECT_TRUE(saw);
  prober.answer(30);
  prober.answer(30);
  EXPECT_EQ(store.list.size(), 2u);
}

TEST_F(AddServer, ClipboardCasesWithoutServers) {
  struct Case {
    std::optional<QString> content;
    bool closes;
    const char* toast;
    size_t subscriptions;
  } cases[] = {
      {std::nullopt, false, "Clipboard is empty", 0},
      {QStringLiteral(""), false, "Clipboard is empty", 0},
      {QStringLiteral("  \n \n"), false, "No server link found", 0},
      {QStringLiteral("https://sub.example/api?token=abc"), true, "", 1},
      {QStringLiteral("https://sub.example/api"), true, "", 2},
  };
  for (const auto& c : cases) {
    clipboard.content = c.content;
    EXPECT_EQ(model.importFromClipboard(), c.closes) << c.content.value_or("(none)").toStdString();
    EXPECT_EQ(lastToast(), QString::fromLatin1(c.toast));
    EXPECT_EQ(subscriptions.urls.size(), c.subscriptions);
  }
  EXPECT_TRUE(prober.waiting.empty());
}

TEST_F(AddServer, PastedTextGoesToTheSubscriptionImportOrTheParser) {
  EXPECT_TRUE(model.importLink(QStringLiteral("  HTTPS://sub.example/list \n")));
  EXPECT_EQ(subscriptions.urls, std::vector<QString>{"HTTPS://sub.example/list"});
  EXPECT_TRUE(model.importLink(kSs));
  EXPECT_EQ(probedHosts(), std::vector<std::string>{"203.0.113.9"});
  lastToast();
  EXPECT_FALSE(model.importLink(QStringLiteral("   ")));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::error);
  EXPECT_EQ(toasts.current()->message,
            QStringLiteral("Scan or paste a link that starts with a protocol like ss://, vmess://, or vless://."));
  EXPECT_FALSE(model.importLink(QStringLiteral("ftp://files.example/x")));
  EXPECT_EQ(subscriptions.urls.size(), 1u);
}

}  // namespace
}  // namespace vindle::app

namespace vindle::app {
namespace {

class CloudImport : public ::testing::Test, public testing::ImportRig {};

TEST_F(CloudImport, StoresEveryRecordAtOnceOrSaysWhyNot) {
  testing::RecordingSubscriptions subscriptions;
  testing::FakeClipboard clipboard;
  testing::FakeFetcher fetcher;
  AddServerModel model{imports, subscriptions, clipboard, toasts, &store, &fetcher};
  ProxyServer mine = testing::sampleServer("Mine", "mine.example", 1);
  store.list = {mine};
  // Two records, the second claiming the id of the stored server.
  ProxyServer a = mine, b = mine;
  a.id = Uuid::random();
  a.host = "a.example";
  b.host = "b.example";
  fetcher.bodies["https://cloud.example/servers.json"] =
      QByteArray::fromStdString("[" + a.toJSON().dump() + "," + b.toJSON().dump() + "]");
  fetcher.bodies["https://cloud.example/empty.json"] = "[]";
  fetcher.bodies["https://cloud.example/loose.json"] = R"({"host":"x.example","port":1})";
  fetcher.bodies["https://cloud.example/404.html"] = "<html>Not Found</html>";
  struct Case {
    const char* url;
    bool stored;
    const char* toast;
  } cases[] = {
      {"file:///etc/passwd", false, "Invalid URL"},
      {"not a url", false, "Invalid URL"},
      {"https://unreachable.example/x.json", false, "Import failed"},
      {"https://cloud.example/empty.json", false, "Nothing to import"},
      {"https://cloud.example/loose.json", false, "Nothing to import"},
      {"https://cloud.example/404.html", false, "Nothing to import"},
      {"https://cloud.example/servers.json", true, "Imported 2 servers"},
  };
  for (const auto& c : cases) {
    std::optional<bool> result;
    model.importFromCloud(QString::fromLatin1(c.url), [&](bool stored) { result = stored; });
    EXPECT_EQ(result, c.stored) << c.url;
    EXPECT_EQ(lastToast(), QString::fromLatin1(c.toast)) << c.url;
  }
  EXPECT_EQ(fetcher.fetched.size(), 5u);  // never the file: URL or the non-URL
  ASSERT_EQ(store.list.size(), 3u);
  EXPECT_EQ(store.list[0].host, "mine.example");  // not replaced by the record that claimed its id
  EXPECT_NE(store.list[2].id, mine.id);
}

}  // namespace
}  // namespace vindle::app
