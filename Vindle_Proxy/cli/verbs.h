#pragma once

#include <string>

#include "cli/command_line.h"

namespace vindle::storage {
class ServerStoreError;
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
void addProfileVerbs(CommandLine& commandLine);

// What a failed server import tells the user.
std::string storeErrorText(const storage::ServerStoreError& error);

}  // namespace vindle::cli
