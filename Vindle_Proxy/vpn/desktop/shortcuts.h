#pragma once

// The system shortcuts Connect, Disconnect, Toggle and Set Routing Mode. A
// shortcut never calls the controller: it leaves a pending request in the
// shared settings store, and the application (or the verb that starts it)
// carries the request out with takePendingShortcut.

#include <optional>
#include <string>
#include <string_view>

#include "vpn/controller/vpn_types.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::vpn {

class VPNController;

enum class ShortcutAction { connect, disconnect, toggle, routing };

// "connect", "disconnect", "toggle", "routing": the word stored as the pending action.
std::string_view pendingActionWord(ShortcutAction action);
// "Connect Vindle Proxy", "Disconnect Vindle Proxy", "Toggle Vindle Proxy", "Set Vindle Proxy Routing".
std::string_view shortcutTitle(ShortcutAction action);
// "Smart (Config)", "Proxy Everything", "Direct".
std::string_view routingModeTitle(GlobalRoutingMode mode);

// Takes the pending request (action and server id, removed together) and
// carries it out through the controller; an unknown word is dropped. Returns
// the word it acted on.
std::optional<std::string> takePendingShortcut(storage::AppGroupStore& store, VPNController& controller);

}  // namespace vindle::vpn
