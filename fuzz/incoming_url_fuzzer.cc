// The router's readers of what reaches the program from outside: a URL from
// a web page or another program, a file's path, a command link's parts, the
// single-instance channel's packets that carry them, and the verdict on the
// text of a QR code read from a picture.
#include <QString>

#include <cstdint>

#include "app_models/profiles/incoming_links.h"
// The channel's header declares its server with Qt's keywords, which the
// replay program turns off for the other targets' sake.
#define signals Q_SIGNALS
#include "app_models/platform/instance_channel.h"
#include "app_models/servers/qr_scan_model.h"
#undef signals
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::app;
  const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  IncomingRoute route = classifyIncomingUrl(url);
  (void)route;
  (void)incomingScheme(url);
  (void)looksLikeServerLinkList(url);
  (void)fileHandlingFor(url);
  (void)fileBaseName(url);
  if (auto rest = commandRest(url)) {
    vc::fuzz::check(url.contains(QStringLiteral("://")));
    QString verb = commandVerb(*rest);
    vc::fuzz::check(verb == verb.toLower());
    (void)commandPayload(*rest, verb);
    QString screen = openScreenName(*rest);
    vc::fuzz::check(!screen.startsWith(QLatin1Char('/')));
    (void)screenTabIndex(screen);
  }
  for (const char* name : {"url", "name", "remote", "x"}) {
    if (auto value = queryValue(url, QString::fromLatin1(name))) vc::fuzz::check(!value->isEmpty());
    (void)isTruthy(queryItem(url, QString::fromLatin1(name)));
  }
  if (auto decoded = percentDecoded(url)) vc::fuzz::check(decoded->size() <= url.size());
  (void)configImportName(url, url, size % 2 == 0);
  QrScanDecision verdict = evaluateScanText(url);
  vc::fuzz::check(verdict == evaluateScanText(url));

  const char* packet = reinterpret_cast<const char*>(data);
  if (auto verb = vindle::app::parseInstanceRequest(packet, size)) vc::fuzz::check(!verb->isEmpty());
  if (auto handed = vindle::app::parseInstanceUrl(packet, size)) {
    vc::fuzz::check(size > 4 && handed->size() <= static_cast<qsizetype>(size));
    (void)classifyIncomingUrl(*handed);
  }
  return 0;
}
