#include <optional>
#include <set>
#include <string>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "rules/routing_profile_store.h"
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

void sayNotWritten(Invocation& in, std::string_view what) {
  in.err << what << " could not be written to the shared directory";
  if (auto problem = storage::SystemExtensionContainer::writeProblem()) in.err << " (" << message(*problem) << ")";
}

std::string_view refusedStore(const rules::RoutingProfileOutcome& outcome) {
  return outcome.refused == rules::RoutingProfileOutcome::Store::list ? "the list of routing profiles"
                                                                     : "the configuration entry";
}

}  // namespace

int storeWriteFailed(Invocation& in, std::string_view verb, std::string_view what) {
  in.err << "vindleproxy " << verb << ": ";
  sayNotWritten(in, what);
  in.err << "; nothing was changed\n";
  return kExitFailure;
}

int routingProfileNotWritten(Invocation& in, std::string_view verb, const rules::RoutingProfileOutcome& outcome) {
  if (!outcome.entryLeftChanged) return storeWriteFailed(in, verb, refusedStore(outcome));
  in.err << "vindleproxy " << verb << ": ";
  sayNotWritten(in, refusedStore(outcome));
  in.err << ", and the configuration entry could not be put back: it holds the change\n";
  return kExitFailure;
}

bool followWithRoutingProfile(Invocation& in, std::string_view verb) {
  auto outcome = rules::RoutingProfileStore(in.services.settings(), in.services.configs()).reapplyActive();
  if (outcome.kind != rules::RoutingProfileOutcome::Kind::notWritten) return true;
  in.err << "vindleproxy " << verb << ": the active routing profile could not be put into the configuration now in "
            "use: ";
  sayNotWritten(in, refusedStore(outcome));
  in.err << (outcome.entryLeftChanged ? "; the configuration entry holds part of it\n"
                                      : "; the configuration is in use without it\n");
  return false;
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
