#include <optional>
#include <set>
#include <string>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "storage/shared_directory.h"

namespace vindle::cli {

namespace {

std::optional<int> refuseWithoutSharedDirectory(const Verb& verb, Invocation& invocation) {
  if (!storingVerbs().contains(verb.name)) return std::nullopt;
  auto problem = storage::SystemExtensionContainer::accessProblem();
  if (!problem) return std::nullopt;
  invocation.err << "vindleproxy " << verb.name << ": nothing can be stored: " << message(*problem) << "\n";
  return kExitFailure;
}

}  // namespace

int storeWriteFailed(Invocation& in, std::string_view verb, std::string_view what) {
  in.err << "vindleproxy " << verb << ": " << what << " could not be written to the shared directory";
  if (auto problem = storage::SystemExtensionContainer::writeProblem()) in.err << " (" << message(*problem) << ")";
  in.err << "; nothing was changed\n";
  return kExitFailure;
}

const std::set<std::string, std::less<>>& storingVerbs() {
  static const std::set<std::string, std::less<>> verbs = {
      "account airvpn add", "account airvpn sign-in", "account airvpn sign-out", "account astrill add",
      "account astrill sign-in", "account astrill sign-out", "account ivpn add", "account ivpn sign-in",
      "account ivpn sign-out", "account mullvad add", "account mullvad sign-in", "account mullvad sign-out",
      "account panel sign-in", "ca export", "ca leaf", "ca serve", "ca status", "ca trust", "ca untrust",
      "config activate", "config delete", "config ensure-default", "config import", "groups select", "link import",
      "logs export", "module import", "profile activate", "profile deactivate", "profile delete",
      "profile duplicate", "profile import", "profile update", "providers refresh", "rewrites remove",
      "rewrites subscribe", "rewrites update", "rules add", "rules profile add", "rules profile off",
      "rules profile use", "rules remove", "rules update", "servers delete", "servers free-nodes",
      "servers import", "settings set-secret"};
  return verbs;
}

void addAllVerbs(CommandLine& commandLine) {
  addServeVerbs(commandLine);
  addSettingsVerbs(commandLine);
  addServersVerbs(commandLine);
  addLogsVerbs(commandLine);
  addLinkVerbs(commandLine);
  addEngineConfigVerbs(commandLine);
  addConfigVerbs(commandLine);
  addVPNVerbs(commandLine);
  addProfileVerbs(commandLine);
  addGeoIPVerbs(commandLine);
  addProbeVerbs(commandLine);
  addDNSVerbs(commandLine);
  addGroupVerbs(commandLine);
  addCAVerbs(commandLine);
  addRulesVerbs(commandLine);
  addScriptVerbs(commandLine);
  addRewriteVerbs(commandLine);
  addProviderVerbs(commandLine);
  addAccountVerbs(commandLine);
  addMitmVerbs(commandLine);
  addAstrillVerbs(commandLine);
  addLanVerbs(commandLine);
  commandLine.setGuard(refuseWithoutSharedDirectory);
}

}  // namespace vindle::cli
