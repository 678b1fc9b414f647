#pragma once

#include <signal.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "cli/command_line.h"

namespace vindle::net {
struct HttpNetworkingOptions;
}
namespace vindle::rules {
struct RoutingProfileOutcome;
}

namespace vindle::cli {

// Each group of verbs registers itself here; main() adds them all.
void addServeVerbs(CommandLine& commandLine);
void addSettingsVerbs(CommandLine& commandLine);
void addServersVerbs(CommandLine& commandLine);
void addLogsVerbs(CommandLine& commandLine);
void addLinkVerbs(CommandLine& commandLine);
void addEngineConfigVerbs(CommandLine& commandLine);
void addConfigVerbs(CommandLine& commandLine);
void addVPNVerbs(CommandLine& commandLine);
void addDNSVerbs(CommandLine& commandLine);
void addDNSServiceVerbs(CommandLine& commandLine);
void addProfileVerbs(CommandLine& commandLine);
void addGeoIPVerbs(CommandLine& commandLine);
void addProbeVerbs(CommandLine& commandLine);
void addGroupVerbs(CommandLine& commandLine);
void addCAVerbs(CommandLine& commandLine);
void addRulesVerbs(CommandLine& commandLine);
void addScriptVerbs(CommandLine& commandLine);
void addRewriteVerbs(CommandLine& commandLine);
void addProviderVerbs(CommandLine& commandLine);
void addAccountVerbs(CommandLine& commandLine);
void addMitmVerbs(CommandLine& commandLine);
void addAstrillVerbs(CommandLine& commandLine);
void addLanVerbs(CommandLine& commandLine);
// Every group above, as the program has them, and the guard that stops the
// storing verbs before they run while this user cannot keep anything in the
// shared directory (they would lose their change while reporting it made).
void addAllVerbs(CommandLine& commandLine);
// The verbs that change what the shared directory holds: servers,
// passwords, profiles, configuration entries, rules, the log, and the
// interception root, made at its first use.
const std::set<std::string, std::less<>>& storingVerbs();

// The next line of standard input without its line end (a CR of a CRLF
// too): how the verbs read a secret, which never goes on the command line.
std::string readSecretLine(Invocation& inv);

// The networking of the provider verbs; VINDLE_PROXY_PROVIDERS_TEST_CA_FILE
// names the CA that signs the loopback vendors of the end-to-end tests.
net::HttpNetworkingOptions providerNetworkOptions();

// The bytes of the file `argument` names, or of standard input for "-"; with
// a cap, never more than one byte past it (a longer result says the input is
// over it). Nothing when the file does not open: the verb says so in its own
// words.
std::optional<std::string> readFileOrInput(Invocation& in, const std::string& argument,
                                           std::optional<std::size_t> cap = std::nullopt);

// A document from a file, "-" (standard input) or an http(s) address, at most
// 64 MiB; nothing after printing why to the error stream.
std::optional<std::string> readDocument(Invocation& in, const std::string& argument, const char* verb);

// Blocks SIGINT and SIGTERM in the calling thread, so that the threads it
// starts afterwards inherit the mask and only its own wait takes them; the
// set to wait on.
sigset_t blockStopSignals();

// Says that `what` could not be written to the shared directory (and why,
// when the directory tells) and that nothing changed; kExitFailure.
int storeWriteFailed(Invocation& in, std::string_view verb, std::string_view what);
// The same for a routing profile change whose `outcome` is notWritten: which
// store refused it, and whether the entry still holds it.
int routingProfileNotWritten(Invocation& in, std::string_view verb, const rules::RoutingProfileOutcome& outcome);
// Puts the active routing profile into the entry a verb has just made
// active; false after saying that it could not (the verb's own change stays
// made).
bool followWithRoutingProfile(Invocation& in, std::string_view verb);

// Asks a connected tunnel to rebuild its engine configuration; says what
// happened ("... reloaded ..." or "used at the next connect").
std::string reloadRunningTunnel(const app::CoreServiceAccess& services);
// The connected tunnel's statistics reply; nothing without a connected tunnel.
std::optional<std::string> runningTunnelStats(const app::CoreServiceAccess& services);

}  // namespace vindle::cli
