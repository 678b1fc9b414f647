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
  // Names and licences are names, as their projects write them; what each
  // library does is a text of the interface.
  static const std::vector<Library> list = {
      {"Qt", "LGPL-3.0",
       QT_TR_NOOP("Cross-platform application framework; the desktop program's windows and widgets."),
       "https://www.qt.io"},
      {"BoringSSL", "OpenSSL / ISC",
       QT_TR_NOOP("Google's fork of OpenSSL, providing TLS and cryptographic primitives."),
       "https://boringssl.googlesource.com/boringssl"},
      {"lwIP", "BSD-3-Clause",
       QT_TR_NOOP("Lightweight TCP/IP stack that terminates the tunnel's connections."),
       "https://savannah.nongnu.org/projects/lwip"},
      {"Sodium (libsodium)", "ISC",
       QT_TR_NOOP("Modern, easy-to-use cryptography library for encryption and signatures."),
       "https://libsodium.org"},
      {"SQLite", "Public domain",
       QT_TR_NOOP("Self-contained SQL database engine behind the local stores."),
       "https://sqlite.org"},
      {"Boost.Asio and Beast", "BSL-1.0",
       QT_TR_NOOP("Asynchronous networking and HTTP for the program's own clients."),
       "https://www.boost.org"},
      {"ngtcp2", "MIT",
       QT_TR_NOOP("QUIC protocol implementation."),
       "https://github.com/ngtcp2/ngtcp2"},
      {"nghttp2 and nghttp3", "MIT",
       QT_TR_NOOP("HTTP/2 and HTTP/3 framing."),
       "https://nghttp2.org"},
      {"GnuTLS", "LGPL-2.1+",
       QT_TR_NOOP("TLS for QUIC connections."),
       "https://gnutls.org"},
      {"libssh", "LGPL-2.1",
       QT_TR_NOOP("SSH client library for SSH servers."),
       "https://www.libssh.org"},
      {"PCRE2", "BSD-3-Clause",
       QT_TR_NOOP("Regular expressions for rules and rewrites."),
       "https://www.pcre.org"},
      {"libmaxminddb", "Apache 2.0",
       QT_TR_NOOP("Reader of the country database behind flags and GeoIP rules."),
       "https://github.com/maxmind/libmaxminddb"},
      {"Lua", "MIT",
       QT_TR_NOOP("Small scripting language for script-driven servers."),
       "https://www.lua.org"},
      {"libyaml", "MIT",
       QT_TR_NOOP("YAML parser for profiles."),
       "https://pyyaml.org/wiki/LibYAML"},
      {"libplist", "LGPL-2.1",
       QT_TR_NOOP("Property list reader and writer for the settings files."),
       "https://libimobiledevice.org"},
      {"zlib and Brotli", "Zlib / MIT",
       QT_TR_NOOP("Compression of downloaded documents and HTTP bodies."),
       "https://zlib.net"},
      {"ICU", "Unicode",
       QT_TR_NOOP("Unicode text handling."),
       "https://icu.unicode.org"},
      {"JSON for Modern C++", "MIT",
       QT_TR_NOOP("JSON reading and writing."),
       "https://github.com/nlohmann/json"},
      {"ZXing-C++", "Apache 2.0",
       QT_TR_NOOP("QR code reading for server links in pictures."),
       "https://github.com/zxing-cpp/zxing-cpp"},
      {"Natural Earth", "Public domain",
       QT_TR_NOOP("1:110m land polygons from which the connection globe's land mask is made."),
       "https://www.naturalearthdata.com"},
      {"libcanberra", "LGPL-2.1",
       QT_TR_NOOP("Desktop event sounds."),
       "https://0pointer.de/lennart/projects/libcanberra"},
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
                       .arg(QString::fromUtf8(library.name).toHtmlEscaped(), palette::brandPrimary(scheme).name(),
                            QString::fromUtf8(library.license).toHtmlEscaped(), palette::textSecondary(scheme).name(),
                            tr(library.description).toHtmlEscaped()));
    column->addWidget(entry);
  }
  column->addStretch(1);
}

}  // namespace vindle::app
