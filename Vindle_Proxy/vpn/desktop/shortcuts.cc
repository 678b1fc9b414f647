#include "vpn/desktop/shortcuts.h"

#include "storage/settings_store.h"
#include "support/named_value.h"
#include "vpn/controller/vpn_controller.h"

namespace vindle::vpn {

namespace {

// Indexed by the enumerators' numbers.
constexpr std::array<std::string_view, 4> kPendingWords = {"connect", "disconnect", "toggle", "routing"};
constexpr std::array<std::string_view, 4> kShortcutTitles = {"Connect Vindle Proxy", "Disconnect Vindle Proxy",
                                                             "Toggle Vindle Proxy", "Set Vindle Proxy Routing"};
constexpr std::array<std::string_view, 3> kRoutingModeTitles = {"Smart (Config)", "Proxy Everything", "Direct"};

}  // namespace

std::string_view pendingActionWord(ShortcutAction action) { return nameAt(kPendingWords, action, kPendingWords[0]); }

std::string_view shortcutTitle(ShortcutAction action) { return nameAt(kShortcutTitles, action); }

std::string_view routingModeTitle(GlobalRoutingMode mode) { return nameAt(kRoutingModeTitles, mode); }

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
