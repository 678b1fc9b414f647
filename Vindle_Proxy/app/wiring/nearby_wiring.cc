// Nearby transfer: receiving servers (stored as they arrive) and sending one
// server, named by its id, to another device.

#include "app/nearby/nearby_receive_page.h"
#include "app/nearby/nearby_send_page.h"
#include "app/nearby/nearby_transfer_owner.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "storage/server_repository.h"

namespace vindle::app {

void Program::wireNearby() {
  destinations.add(QStringLiteral("nearbyReceive"), [this](QWidget* parent) -> QWidget* {
    return new NearbyReceivePage(
        makeNearbyTransfer(app.main),
        [this](const std::vector<ProxyServer>& servers) {
          try {
            core.servers.importServers(servers);
          } catch (const storage::ServerStoreError&) {
            return false;  // nothing was stored: the screen says so
          }
          if (app.serverList) app.serverList->reload();
          return true;
        },
        parent);
  });
  destinations.add(QStringLiteral("nearbySend"), [this](QWidget* parent) -> QWidget* {
    std::vector<ProxyServer> chosen;
    for (auto& server : core.servers.servers()) {
      if (QString::fromStdString(server.id.string()) == destinations.argument()) chosen.push_back(server);
    }
    return new NearbySendPage(makeNearbyTransfer(app.main), std::move(chosen), parent, app.fileDialogs);
  });
}

}  // namespace vindle::app
