#include "app_models/servers/qr_share_model.h"

#include "app_models/servers/server_list_model.h"
#include "links/share_link.h"

namespace vindle::app {

QrShareSubject QrShareSubject::server(const ProxyServer& server) {
  QrShareSubject subject;
  subject.title = ServerListModel::rowDisplayName(server);
  if (auto link = links::shareLink(server)) subject.link = QString::fromStdString(*link);
  return subject;
}

QrShareSubject QrShareSubject::subscriptionURL(const QString& name, const QString& url) {
  QrShareSubject subject;
  subject.title = name;
  subject.subscription = true;
  if (!url.trimmed().isEmpty()) subject.link = url.trimmed();
  return subject;
}

QrShareModel::QrShareModel(QrShareSubject subject, Clipboard& clipboard, QObject* parent)
    : QObject(parent), subject_(std::move(subject)), clipboard_(clipboard) {}

bool QrShareModel::offeredFor(const ProxyServer& server) { return !server.members && !server.groupType; }

QString QrShareModel::note() const {
  if (subject_.subscription) {
    return shareable() ? tr("This link may hold your subscription's access key. Share it only with people you trust.")
                       : tr("This subscription has no link to share.");
  }
  return shareable() ? tr("This link holds the server's password or key. Share it only with people you trust.")
                     : tr("This server can't be shared as a link");
}

void QrShareModel::copyLink() {
  if (!subject_.link) return;
  clipboard_.setText(subject_.link);
  copied_ = true;
  emit changed();
}

}  // namespace vindle::app
