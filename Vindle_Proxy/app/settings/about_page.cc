#include "app/settings/about_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/platform/platform.h"
#include "app/shell/rows.h"

namespace vindle::app {

const std::vector<Library>& acknowledgedLibraries() {
  static const std::vector<Library> list = {
      {QStringLiteral("Qt"), QStringLiteral("LGPL-3.0"), QStringLiteral("Cross-platform application framework; the desktop program's windows and widgets."), QStringLiteral("https://www.qt.io")},
      {QStringLiteral("BoringSSL"), QStringLiteral("OpenSSL / ISC"), QStringLiteral("Google's fork of OpenSSL, providing TLS and cryptographic primitives."), QStringLiteral("https://boringssl.googlesource.com/boringssl")},
      {QStringLiteral("lwIP"), QStringLiteral("BSD-3-Clause"), QStringLiteral("Lightweight TCP/IP stack that terminates the tunnel's connections."), QStringLiteral("https://savannah.nongnu.org/projects/lwip")},
      {QStringLiteral("Sodium (libsodium)"), QStringLiteral("ISC"), QStringLiteral("Modern, easy-to-use cryptography library for encryption and signatures."), QStringLiteral("https://libsodium.org")},
      {QStringLiteral("SQLite"), QStringLiteral("Public domain"), QStringLiteral("Self-contained SQL database engine behind the local stores."), QStringLiteral("https://sqlite.org")},
      {QStringLiteral("Boost.Asio and Beast"), QStringLiteral("BSL-1.0"), QStringLiteral("Asynchronous networking and HTTP for the program's own clients."), QStringLiteral("https://www.boost.org")},
      {QStringLiteral("ngtcp2"), QStringLiteral("MIT"), QStringLiteral("QUIC protocol implementation."), QStringLiteral("https://github.com/ngtcp2/ngtcp2")},
      {QStringLiteral("nghttp2 and nghttp3"), QStringLiteral("MIT"), QStringLiteral("HTTP/2 and HTTP/3 framing."), QStringLiteral("https://nghttp2.org")},
      {QStringLiteral("GnuTLS"), QStringLiteral("LGPL-2.1+"), QStringLiteral("TLS for QUIC connections."), QStringLiteral("https://gnutls.org")},
      {QStringLiteral("libssh"), QStringLiteral("LGPL-2.1"), QStringLiteral("SSH client library for SSH servers."), QStringLiteral("https://www.libssh.org")},
      {QStringLiteral("PCRE2"), QStringLiteral("BSD-3-Clause"), QStringLiteral("Regular expressions for rules and rewrites."), QStringLiteral("https://www.pcre.org")},
      {QStringLiteral("libmaxminddb"), QStringLiteral("Apache 2.0"), QStringLiteral("Reader of the country database behind flags and GeoIP rules."), QStringLiteral("https://github.com/maxmind/libmaxminddb")},
      {QStringLiteral("Lua"), QStringLiteral("MIT"), QStringLiteral("Small scripting language for script-driven servers."), QStringLiteral("https://www.lua.org")},
      {QStringLiteral("libyaml"), QStringLiteral("MIT"), QStringLiteral("YAML parser for profiles."), QStringLiteral("https://pyyaml.org/wiki/LibYAML")},
      {QStringLiteral("libplist"), QStringLiteral("LGPL-2.1"), QStringLiteral("Property list reader and writer for the settings files."), QStringLiteral("https://libimobiledevice.org")},
      {QStringLiteral("zlib and Brotli"), QStringLiteral("Zlib / MIT"), QStringLiteral("Compression of downloaded documents and HTTP bodies."), QStringLiteral("https://zlib.net")},
      {QStringLiteral("ICU"), QStringLiteral("Unicode"), QStringLiteral("Unicode text handling."), QStringLiteral("https://icu.unicode.org")},
      {QStringLiteral("JSON for Modern C++"), QStringLiteral("MIT"), QStringLiteral("JSON reading and writing."), QStringLiteral("https://github.com/nlohmann/json")},
      {QStringLiteral("ZXing-C++"), QStringLiteral("Apache 2.0"), QStringLiteral("QR code reading for server links in pictures."), QStringLiteral("https://github.com/zxing-cpp/zxing-cpp")},
      {QStringLiteral("Natural Earth"), QStringLiteral("Public domain"), QStringLiteral("1:110m land polygons from which the connection globe's land mask is made."), QStringLiteral("https://www.naturalearthdata.com")},
      {QStringLiteral("libcanberra"), QStringLiteral("LGPL-2.1"), QStringLiteral("Desktop event sounds."), QStringLiteral("https://0pointer.de/lennart/projects/libcanberra")},
  };
  return list;
}

AboutPage::AboutPage(AppLinks links, std::function<void(const QString&)> open, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aboutPage"));
  const ColourScheme scheme = currentScheme();
  auto* outer = bareColumn(this);
  QScrollArea* scroll = framelessScrollArea(this);
  // Every text wraps: the page scrolls only down.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* body = new QWidget(scroll);
  scroll->setWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(10);

  column->addWidget(pageTitle(tr("Vindle Proxy"), body));
  auto* version = new QLabel(tr("Version %1").arg(appVersion()), body);
  version->setObjectName(QStringLiteral("aboutVersion"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(version);

  auto* row = new QHBoxLayout;
  auto link = [&](const char* name, const QString& caption, const QString& url) {
    if (url.isEmpty()) return;
    auto* button = new QPushButton(caption, body);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("color:%1;").arg(palette::brandPrimary(scheme).name()));
    QObject::connect(button, &QPushButton::clicked, body, [open, url] {
      if (open) open(url);  // nothing is said when no program can open it
    });
    row->addWidget(button);
  };
  link("userGuide", tr("User Guide"), links.userGuide);
  link("reportIssue", tr("Report an Issue"), links.issueTracker);
  link("contactSupport", tr("Contact Support"), links.supportMail);
  row->addStretch(1);
  column->addLayout(row);

  auto* intro = new QLabel(tr("Vindle Proxy is built with the help of these open-source projects. We're grateful to "
                              "their authors and communities."),
                           body);
  intro->setWordWrap(true);
  intro->setStyleSheet(QStringLiteral("color:%1;").arg(palette::textSecondary(scheme).name()));
  column->addWidget(intro);
  auto* header = new QLabel(tr("Libraries"), body);
  header->setFont(typography(TextStyle::captionBold));
  column->addWidget(header);
  for (const Library& library : acknowledgedLibraries()) {
    auto* entry = new QLabel(body);
    entry->setObjectName(QStringLiteral("library"));
    entry->setWordWrap(true);
    entry->setTextFormat(Qt::RichText);
    entry->setText(QStringLiteral("<b>%1</b> &nbsp;<span style='color:%2'>%3</span><br>"
                                  "<span style='color:%4'>%5</span>")
                       .arg(library.name.toHtmlEscaped(), palette::brandPrimary(scheme).name(),
                            library.license.toHtmlEscaped(), palette::textSecondary(scheme).name(),
                            library.description.toHtmlEscaped()));
    column->addWidget(entry);
  }
  column->addStretch(1);
}

}  // namespace vindle::app
