// Gallery pictures of the "Show QR Code" window: a server, a subscription, and
// a server no link carries.
#include <QDir>

#include "app/gallery/gallery_pictures.h"
#include "app/servers/qr_share_sheet.h"
#include "app_models/testing/fakes.h"
#include "links/uri_parser.h"

namespace vindle::app {

bool renderQrShareSheets(const QDir& out, const QString& suffix, int* rendered) {
  ProxyServer script;
  script.type = ProxyProtocol::lua;
  script.name = "Office script";
  script.host = "script.example.com";
  script.port = 443;
  struct Case {
    const char* name;
    QrShareSubject subject;
  } cases[] = {
      {"qr-share-server",
       QrShareSubject::server(URIParser::parse(
           "vless://b831381d-6324-4d53-ad4f-8cda48b30811@jp.example.com:443?type=tcp&security=reality"
           "&sni=www.example.org&flow=xtls-rprx-vision&fp=chrome&pbk=PUBKEY&sid=6ba8#%F0%9F%87%AF%F0%9F%87%B5%20Tokyo"))},
      {"qr-share-subscription",
       QrShareSubject::subscriptionURL(QStringLiteral("Provider"),
                                       QStringLiteral("https://sub.example.com/api/v1/client?token=0f3a9c"))},
      {"qr-share-no-link", QrShareSubject::server(script)},
  };
  bool ok = true;
  testing::NoClipboard clipboard;
  for (auto& c : cases) {
    QrShareSheet sheet(c.subject, clipboard);
    const QSize size = sheet.sizeHint().expandedTo(QSize(380, 0));
    ok &= writePagePicture(sheet, size, out, QString::fromUtf8(c.name) + suffix, rendered);
  }
  return ok;
}

}  // namespace vindle::app
