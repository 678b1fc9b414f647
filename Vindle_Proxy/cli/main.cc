#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/verbs.h"
#include "storage/shared_directory.h"
#include "support/files.h"
#include "support/process_role.h"
#include "vindle_version.h"

namespace {

// A stored file that could not be read is kept under another name; the user
// hears where.
void sayMovedAside(const std::filesystem::path& original, const std::filesystem::path& aside) {
  std::cerr << "vindleproxy: " << original.string() << " could not be read; it was moved aside to "
            << aside.filename().string() << " and a new one is used\n";
}

// The verbs that change what the shared directory holds (servers,
// passwords, profiles, configuration entries, rules, the log, and the
// interception root, made at its first use). Without a
// directory this user may write they would lose their change while
// reporting it made, so they stop first and say why.
const std::set<std::string, std::less<>>& storingVerbs() {
  static const std::set<std::string, std::less<>> verbs = {
      "account airvpn add", "account airvpn sign-in", "account airvpn sign-out", "account astrill add",
      "account astrill sign-in", "account astrill sign-out", "account ivpn add", "account ivpn sign-in",
      "account ivpn sign-out", "account mullvad add", "account mullvad sign-in", "account mullvad sign-out",
      "account panel sign-in", "ca export", "ca leaf", "ca serve", "ca status", "ca trust", "ca untrust",
      "config activate", "config delete", "config ensure-default", "config import",
      "groups select", "link import", "logs export", "module import", "profile activate", "profile deactivate",
      "profile delete", "profile duplicate", "profile import", "profile update", "providers refresh",
      "rewrites remove", "rewrites subscribe", "rewrites update", "rules add", "rules profile add",
      "rules profile off", "rules profile use", "rules remove", "rules update", "servers delete",
      "servers free-nodes", "servers import", "settings set-secret"};
  return verbs;
}

std::optional<int> needShared(const vindle::cli::Verb& verb, vindle::cli::Invocation& invocation) {
  if (!storingVerbs().contains(verb.name)) return std::nullopt;
  auto problem = vindle::storage::SystemExtensionContainer::accessProblem();
  if (!problem) return std::nullopt;
  invocation.err << "vindleproxy " << verb.name << ": nothing can be stored: " << *problem << "\n";
  return vindle::cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  vindle::setProcessRole(vindle::ProcessRole::application);
  vindle::setMovedAsideObserver(sayMovedAside);
  vindle::cli::CommandLine commandLine("vindleproxy", VINDLE_VERSION);
  vindle::cli::addServeVerbs(commandLine);
  vindle::cli::addSettingsVerbs(commandLine);
  vindle::cli::addServersVerbs(commandLine);
  vindle::cli::addLogsVerbs(commandLine);
  vindle::cli::addLinkVerbs(commandLine);
  vindle::cli::addEngineConfigVerbs(commandLine);
  vindle::cli::addConfigVerbs(commandLine);
  vindle::cli::addVPNVerbs(commandLine);
  vindle::cli::addProfileVerbs(commandLine);
  vindle::cli::addGeoIPVerbs(commandLine);
  vindle::cli::addProbeVerbs(commandLine);
  vindle::cli::addDNSVerbs(commandLine);
  vindle::cli::addGroupVerbs(commandLine);
  vindle::cli::addCAVerbs(commandLine);
  vindle::cli::addRulesVerbs(commandLine);
  vindle::cli::addScriptVerbs(commandLine);
  vindle::cli::addRewriteVerbs(commandLine);
  vindle::cli::addProviderVerbs(commandLine);
  vindle::cli::addAccountVerbs(commandLine);
  vindle::cli::addMitmVerbs(commandLine);
  vindle::cli::addAstrillVerbs(commandLine);
  vindle::cli::addLanVerbs(commandLine);
  commandLine.setGuard(needShared);
  std::vector<std::string> args(argv + 1, argv + argc);
  return commandLine.run(args, std::cin, std::cout, std::cerr);
}
