#include "vpn/shortcuts.h"

#include "storage/settings_store.h"
#include "vpn/vpn_controller.h"

namespace vindle::vpn {

std::string_view pendingActionWord(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::connect: return "connect";
    case ShortcutAction::disconnect: return "disconnect";
    case ShortcutAction::toggle: return "toggle";
    case ShortcutAction::routing: return "routing";
  }
  return "connect";
}

std::string_view shortcutTitle(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::connect: return "Connect Vindle Proxy";
    case ShortcutAction::disconnect: return "Disconnect Vindle Proxy";
    case ShortcutAction::toggle: return "Toggle Vindle Proxy";
    case ShortcutAction::routing: return "Set Vindle Proxy Routing";
  }
  return "";
}

std::string_view routingModeTitle(GlobalRoutingMode mode) {
  switch (mode) {
    case GlobalRoutingMode::config: return "Smart (Config)";
    case GlobalRoutingMode::proxy: return "Proxy Everything";
    case GlobalRoutingMode::direct: return "Direct";
  }
  return "";
}

void performShortcut(storage::AppGroupStore& store, ShortcutAction action, std::optional<GlobalRoutingMode> mode) {
  if (action == ShortcutAction::routing && mode) store.setGlobalRoutingMode(std::string(rawValue(*mode)));
  store.setPendingIntentAction(std::string(pendingActionWord(action)));
}

std::optional<std::string> takePendingShortcut(storage::AppGroupStore& store, VPNController& controller) {
  auto pending = store.takePendingIntent();
  if (!pending) return std::nullopt;
  const std::string& word = pending->action;
  if (word == "connect") {
    controller.connect();
  } else if (word == "disconnect") {
    controller.disconnect();
  } else if (word == "toggle") {
    controller.toggle();
  } else if (word == "routing") {
    if (auto mode = globalRoutingModeFromRawValue(store.globalRoutingMode())) controller.setGlobalRoutingMode(*mode);
  } else {
    return std::nullopt;
  }
  return word;
}

}  // namespace vindle::vpn
