#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "cli/verbs.h"
#include "storage/credential_store.h"
#include "storage/settings_store.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

using storage::AppGroupStore;

int unknownKey(Invocation& inv, const std::string& key) {
  inv.err << "vindleproxy settings: unknown key '" << key << "'; run 'vindleproxy settings list' for the keys\n";
  return kExitUsage;
}

int settingsGet(Invocation& inv) {
  const std::string& key = inv.positional[0];
  const auto* info = AppGroupStore::settingKey(key);
  if (!info) return unknownKey(inv, key);
  inv.out << writeJSON(inv.services.settings().settingValue(*info)) << "\n";
  return kExitOk;
}

int settingsSet(Invocation& inv) {
  const std::string& key = inv.positional[0];
  const std::string& text = inv.positional[1];
  const auto* info = AppGroupStore::settingKey(key);
  if (!info) return unknownKey(inv, key);
  auto& store = inv.services.settings();
  if (!store.defaults()) {
    inv.err << "vindleproxy settings: no settings suite (HOME and XDG_CONFIG_HOME are unset)\n";
    return kExitFailure;
  }
  // The value as JSON when it is JSON of the key's kind, else as plain text.
  using Write = AppGroupStore::SettingWrite;
  auto parsed = parseJSON(text);
  Write write = parsed ? store.setSettingValue(*info, *parsed) : Write::refused;
  if (write == Write::refused) write = store.setSettingValue(*info, Json(text));
  if (write == Write::written) return kExitOk;
  if (write == Write::notWritten) {
    inv.err << "vindleproxy settings: " << key << " could not be written to " << store.defaults()->file().string()
            << "; nothing was changed\n";
    return kExitFailure;
  }
  auto range = AppGroupStore::settingRange(*info);
  if (range && parsed && parsed->is_number_integer()) {
    inv.err << "vindleproxy settings: " << text << " is out of range for " << key << " (" << range->minimum;
    if (range->maximum == std::numeric_limits<std::int64_t>::max())
      inv.err << " or more";
    else
      inv.err << " to " << range->maximum;
    inv.err << (info->form == storage::SettingForm::clampedInteger ? ", or 0 for the default" : "") << ")\n";
    return kExitUsage;
  }
  inv.err << "vindleproxy settings: '" << text << "' is not a valid value for " << key << "\n";
  return kExitUsage;
}

// Secrets kept in the credential store rather than the settings file, by the
// name the verb takes.
constexpr std::pair<std::string_view, std::string_view> kSecretKeys[] = {
    {"local_proxy_password", storage::kLocalProxyPasswordItem},
};

// The value comes from standard input (its first line), never the command
// line, where every user of the machine could read it.
int settingsSetSecret(Invocation& inv) {
  const std::string& key = inv.positional[0];
  std::string_view item;
  for (const auto& [name, stored] : kSecretKeys) {
    if (name == key) item = stored;
  }
  if (item.empty()) {
    inv.err << "vindleproxy settings set-secret: unknown key '" << key << "'; the secret keys are:";
    for (const auto& entry : kSecretKeys) inv.err << " " << entry.first;
    inv.err << "\n";
    return kExitUsage;
  }
  std::string value = readSecretLine(inv);
  if (value.size() > 255) {
    inv.err << "vindleproxy settings set-secret: " << key << " is longer than 255 bytes (SOCKS5 carries at most 255)\n";
    return kExitUsage;
  }
  auto& keychain = inv.services.keychain();
  if (value.empty()) {
    keychain.removeData(item);
    if (!keychain.data(item)) return kExitOk;
  } else {
    keychain.setData(value, item);
    if (keychain.data(item) == value) return kExitOk;
  }
  inv.err << "vindleproxy settings set-secret: the credential store refused the change (see the log)\n";
  return kExitFailure;
}

int settingsList(Invocation& inv) {
  auto& store = inv.services.settings();
  if (inv.json()) {
    Json all = Json::object();
    for (const auto& info : AppGroupStore::settingKeys()) all[std::string(info.key)] = store.settingValue(info);
    inv.out << writeJSON(all, {.pretty = true}) << "\n";
    return kExitOk;
  }
  for (const auto& info : AppGroupStore::settingKeys()) {
    inv.out << info.key << " = " << writeJSON(store.settingValue(info)) << "\n";
  }
  return kExitOk;
}

}  // namespace

void addSettingsVerbs(CommandLine& commandLine) {
  commandLine.add({"settings get", "KEY", "print a setting as JSON (null when it has no value)", {}, 1, 1,
                   settingsGet});
  commandLine.add({"settings set", "KEY VALUE",
                   "store a setting; VALUE is JSON of the key's kind (null removes an optional key) or plain text",
                   {}, 2, 2, settingsSet});
  commandLine.add({"settings set-secret", "KEY",
                   "store a secret (local_proxy_password) read from the first line of standard input in the "
                   "credential store; an empty line removes it",
                   {}, 1, 1, settingsSetSecret});
  commandLine.add({"settings list", "", "print every typed setting with its current value",
                   {{"json", false, "print one JSON object"}}, 0, 0, settingsList});
}

}  // namespace vindle::cli
