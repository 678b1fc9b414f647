// The local-network servers, each on a page that stops its server when the
// page goes. A Wi-Fi upload goes to the URL router (set once it exists),
// which asks before it imports, as for a file from outside.

#include <QVBoxLayout>

#include "app/lan/local_server_control.h"
#include "app/lan/local_server_page.h"
#include "app/shell/rows.h"
#include "app/wiring/program.h"

namespace vindle::app {

void Program::wireLanServers() {
  for (auto [id, kind] : {std::pair{"wifiUpload", LocalShare::wifiUpload},
                          std::pair{"certificateServer", LocalShare::certificate},
                          std::pair{"logExport", LocalShare::logExport}}) {
    destinations.add(QString::fromLatin1(id), [this, kind = kind](QWidget* parent) -> QWidget* {
      auto* holder = new QWidget(parent);
      auto upload = [this](const QString& text) {
        if (importUpload) importUpload(text);
      };
      auto* model = new LocalServerModel(kind, makeLocalServerControl(kind, upload), holder);
      holder->setWindowTitle(model->title());
      auto* layout = bareColumn(holder);
      layout->addWidget(new LocalServerPage(*model, holder));
      QObject::connect(holder, &QObject::destroyed, model, [model] { model->close(); });
      return holder;
    });
  }
}

}  // namespace vindle::app
