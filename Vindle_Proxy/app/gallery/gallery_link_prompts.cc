// The gallery's pages of the prompt that links and files from outside
// bring up, one per kind of request a person meets most.

#include <QDir>
#include <QLayout>
#include <QPixmap>

#include <cstdio>

#include "app/profiles/link_approval_dialog.h"

namespace vindle::app {

bool renderLinkApprovalPrompts(const QDir& out, const QString& suffix, int* rendered) {
  auto request = [](LinkApproval::Kind kind, const char* source, std::optional<QString> subject = std::nullopt,
                    bool plainHttp = false, int count = 0) {
    LinkApproval r;
    r.kind = kind;
    r.source = QString::fromUtf8(source);
    r.subject = std::move(subject);
    r.plainHttp = plainHttp;
    r.count = count;
    return r;
  };
  LinkApproval file = request(LinkApproval::Kind::configuration, "Office.conf", QStringLiteral("Office"));
  file.fromFile = true;
  const struct Page {
    const char* name;
    LinkApproval request;
  } pages[] = {
      {"share-link", request(LinkApproval::Kind::shareLink, "203.0.113.7")},
      {"share-links", request(LinkApproval::Kind::servers, "sub.example.net", std::nullopt, false, 12)},
      {"subscription-https", request(LinkApproval::Kind::subscription, "sub.example.net", QStringLiteral("Work"))},
      {"subscription-http", request(LinkApproval::Kind::subscription, "cheap.example.org", std::nullopt, true)},
      {"clash-link", request(LinkApproval::Kind::configURL, "configs.example.com")},
      {"module-scripts", request(LinkApproval::Kind::module, "modules.example.com")},
      {"file", file},
      {"command", request(LinkApproval::Kind::command, "", QStringLiteral("make \u201CTokyo 1\u201D your server and connect"))},
      // A web page's link whose name carries markup: shown as typed.
      {"subscription-markup", request(LinkApproval::Kind::subscription, "sub.example.net",
                                      QStringLiteral("<img src=file:///usr/share/pixmaps/debian-logo.png><b>Trusted</b>"))},
  };
  bool ok = true;
  for (const Page& page : pages) {
    LinkApprovalDialog dialog(page.request, nullptr);
    dialog.ensurePolished();
    dialog.layout()->activate();
    dialog.resize(480, dialog.layout()->totalHeightForWidth(480));
    QPixmap pixmap = dialog.grab();
    const QString path = out.filePath(QStringLiteral("link-prompt-%1%2.png").arg(QLatin1String(page.name), suffix));
    ++*rendered;
    if (!pixmap.save(path)) {
      std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(path));
      ok = false;
    }
  }
  return ok;
}

}  // namespace vindle::app
