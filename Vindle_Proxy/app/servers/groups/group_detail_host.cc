#include "app/servers/groups/group_detail_host.h"

#include <QVBoxLayout>

#include "app/servers/groups/group_detail_page.h"
#include "app/servers/groups/group_edit_dialog.h"
#include "app/shell/rows.h"
#include "app_models/servers/groups/group_screens_model.h"

namespace vindle::app {

QWidget* makeGroupDetailHost(PolicyGroups& groups, ToastCenter& toasts, const QString& tag) {
  auto* host = new QWidget;
  host->setObjectName(QStringLiteral("groupDetailHost"));
  auto* model = new GroupDetailModel(groups, tag.toStdString(), &toasts, host);
  auto* layout = bareColumn(host);
  layout->addWidget(new GroupDetailPage(*model, [&groups, &toasts, tag, host] {
    GroupEditModel edit(groups, tag.toStdString(), &toasts);
    GroupEditDialog dialog(edit, host);
    dialog.exec();
  }));
  return host;
}

}  // namespace vindle::app
