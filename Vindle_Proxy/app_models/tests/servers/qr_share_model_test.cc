// "Show QR Code": which servers offer it, the link it shows, the note under
// it, and the copy that happens only when asked.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app_models/servers/qr_share_model.h"
#include "app_models/servers/server_list_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"
#include "links/uri_parser.h"

namespace vindle::app {
namespace {

ProxyServer fromLink(const char* link) { return URIParser::parse(link); }

ProxyServer group() {
  ProxyServer g;
  g.id = Uuid::random();
  g.type = ProxyProtocol::haGroup;
  g.name = "Auto";
  g.groupType = "urlTest";
  g.members = std::vector<ProxyServer>{fromLink("socks5://127.0.0.1:1080#A")};
  return g;
}

TEST(QrShareModel, ServersOfferTheirLinks) {
  ProxyServer lua = testing::sampleServer("Script", "s.example", 443, ProxyProtocol::lua);
  ProxyServer flagged = fromLink("trojan://pw@tj.example.com:443?security=tls#%F0%9F%87%AF%F0%9F%87%B5%20Tokyo%20100%25");
  struct Case {
    const char* name;
    ProxyServer server;
    bool offered;
    QString title;
    QString link;  // empty: none
    QString note;
  } cases[] = {
      {"shadowsocks", fromLink("ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo"), true, "Tokyo",
       "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo",
       "This link holds the server's password or key. Share it only with people you trust."},
      {"name with flag, spaces and percent", flagged, true, QString::fromUtf8("Tokyo 100%"),
       "trojan://pw@tj.example.com:443?security=tls#%F0%9F%87%AF%F0%9F%87%B5%20Tokyo%20100%25",
       "This link holds the server's password or key. Share it only with people you trust."},
      {"protocol without a link form", lua, true, "Script", "", "This server can't be shared as a link"},
      {"group", group(), false, "Auto", "", "This server can't be shared as a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QrShareModel::offeredFor(c.server), c.offered);
    testing::FakeClipboard clipboard;
    QrShareModel model(QrShareSubject::server(c.server), clipboard);
    EXPECT_EQ(model.title(), c.title);
    EXPECT_EQ(model.shareable(), !c.link.isEmpty());
    EXPECT_EQ(model.link(), c.link);
    EXPECT_EQ(model.note(), c.note);
  }
}

TEST(QrShareModel, SubscriptionShowsItsURL) {
  struct Case {
    const char* name;
    QString url;
    QString link;
    QString note;
  } cases[] = {
      {"url", " https://sub.example.com/api?token=abc \n", "https://sub.example.com/api?token=abc",
       "This link may hold your subscription's access key. Share it only with people you trust."},
      {"empty", "  ", "", "This subscription has no link to share."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClipboard clipboard;
    QrShareModel model(QrShareSubject::subscriptionURL("Provider", c.url), clipboard);
    EXPECT_EQ(model.title(), "Provider");
    EXPECT_EQ(model.link(), c.link);
    EXPECT_EQ(model.note(), c.note);
  }
}

TEST(QrShareModel, CopiesOnlyWhenAsked) {
  testing::FakeClipboard clipboard;
  clipboard.content = QStringLiteral("earlier");
  QrShareModel model(QrShareSubject::server(fromLink("socks5://user:pw@127.0.0.1:1080#Socks")), clipboard);
  EXPECT_EQ(clipboard.content, QStringLiteral("earlier")) << "showing the code copies nothing";
  EXPECT_EQ(model.copyTitle(), "Copy Link");
  QSignalSpy changed(&model, &QrShareModel::changed);
  model.copyLink();
  EXPECT_EQ(clipboard.content, QStringLiteral("socks5://user:pw@127.0.0.1:1080#Socks"));
  EXPECT_EQ(model.copyTitle(), "Copied");
  EXPECT_EQ(changed.count(), 1);

  testing::FakeClipboard untouched;
  untouched.content = QStringLiteral("earlier");
  QrShareModel none(QrShareSubject::server(group()), untouched);
  none.copyLink();
  EXPECT_EQ(untouched.content, QStringLiteral("earlier")) << "no link, nothing copied";
}

TEST(QrShareModel, ServerMenuOffersItBesideSending) {
  testing::FakeServerStore store;
  testing::FakeProber prober;
  testing::FakeConnection connection;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::MemoryPreferences preferences;
  testing::FakeFlags flags;
  ServerListModel list{store, prober, connection, toasts, clock, preferences, flags};
  auto kinds = [&](const ProxyServer& server) {
    std::vector<ServerMenuItem::Kind> out;
    for (const auto& item : list.serverMenu(server)) out.push_back(item.kind);
    return out;
  };
  using K = ServerMenuItem::Kind;
  auto plain = kinds(fromLink("socks5://127.0.0.1:1080#A"));
  auto send = std::find(plain.begin(), plain.end(), K::send);
  ASSERT_NE(send, plain.end());
  ASSERT_NE(send + 1, plain.end());
  EXPECT_EQ(*(send + 1), K::showQR);
  auto grouped = kinds(group());
  EXPECT_EQ(std::count(grouped.begin(), grouped.end(), K::showQR), 0);

  // Copy Link: offered where a link carries the server, and what it copies
  // reads back as that server.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), K::copyLink), 1);
  EXPECT_EQ(std::count(grouped.begin(), grouped.end(), K::copyLink), 0);
  testing::FakeClipboard clipboard;
  const ProxyServer server = fromLink("socks5://user:pw@127.0.0.1:1080#Socks");
  list.copyLink(server, clipboard);
  ProxyServer back = fromLink(clipboard.content.value_or(QString()).toStdString().c_str());
  back.id = server.id;
  EXPECT_TRUE(back == server) << clipboard.content.value_or(QString()).toStdString();
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Link copied"));
  clipboard.content = QStringLiteral("earlier");
  list.copyLink(group(), clipboard);
  EXPECT_EQ(clipboard.content, QStringLiteral("earlier"));
}

}  // namespace
}  // namespace vindle::app
