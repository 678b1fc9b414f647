// The "Show QR Code" window: its picture, read by an independent reader
// (zbarimg), gives a link that reads back as the same server; the link reaches
// the clipboard only through "Copy Link".
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/servers/qr_share_sheet.h"
#include "app/tests/zbar_read.h"
#include "app_models/testing/fakes.h"
#include "links/uri_parser.h"

namespace {

using namespace vindle;
using namespace vindle::app;

using vindle::app::testing::FakeClipboard;
using vindle::testing::zbarRead;

TEST(QrShareSheet, DrawnCodeReadsBackAsTheServer) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) GTEST_SKIP() << "zbarimg missing";
  QTemporaryDir dir;
  const char* links[] = {
      "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#Tokyo",
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality&sni=www.example.org"
      "&flow=xtls-rprx-vision&fp=chrome&pbk=PUBKEY&sid=6ba8#%F0%9F%87%AF%F0%9F%87%B5%20Reality%20100%25",
      "hysteria2://pw@[2001:db8::3]:443,5000-6000?sni=hy2.example.com&obfs=salamander&obfs-password=o#Hop",
      "wireguard://yAnz5TF%2BlXXJte14tji3zlMNq%2Bhd2rYUIgJBgB3fBmk%3D@vpn.example.com:51820"
      "?publicKey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D&ip=10.0.0.2%2F32&mtu=1280#WG",
  };
  int index = 0;
  for (const char* text : links) {
    SCOPED_TRACE(text);
    ProxyServer server = URIParser::parse(text);
    FakeClipboard clipboard;
    QrShareSheet sheet(QrShareSubject::server(server), clipboard);
    auto* code = sheet.findChild<QLabel*>(QStringLiteral("qrShareCode"));
    ASSERT_TRUE(code);
    const QString path = dir.filePath(QStringLiteral("code%1.png").arg(index++));
    ASSERT_TRUE(code->pixmap().save(path));
    QString read = zbarRead(path);
    ASSERT_FALSE(read.isEmpty());
    ProxyServer back = URIParser::parse(read.toStdString());
    back.id = server.id;
    EXPECT_TRUE(back == server) << read.toStdString();
  }
}

TEST(QrShareSheet, CopyPutsTheLinkOnTheClipboardOnlyWhenPressed) {
  FakeClipboard clipboard;
  QrShareSheet sheet(QrShareSubject::server(URIParser::parse("socks5://user:pw@127.0.0.1:1080#Socks")), clipboard);
  sheet.show();
  EXPECT_FALSE(clipboard.content);
  auto* copy = sheet.findChild<QPushButton*>(QStringLiteral("qrShareCopy"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text(), QStringLiteral("Copy Link"));
  copy->click();
  EXPECT_EQ(clipboard.content, QStringLiteral("socks5://user:pw@127.0.0.1:1080#Socks"));
  EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
}

TEST(QrShareSheet, ServerWithoutLinkSaysSoAndOffersNoCopy) {
  ProxyServer lua;
  lua.type = ProxyProtocol::lua;
  lua.name = "Script";
  lua.host = "s.example";
  lua.port = 443;
  FakeClipboard clipboard;
  QrShareSheet sheet(QrShareSubject::server(lua), clipboard);
  sheet.show();
  EXPECT_FALSE(sheet.findChild<QLabel*>(QStringLiteral("qrShareCode")));
  EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("qrShareCopy"))->isVisible());
  EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("qrShareNote"))->text(),
            QStringLiteral("This server can't be shared as a link"));
}

}  // namespace
