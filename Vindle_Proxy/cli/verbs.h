#pragma once

#include <string>

#include "cli/command_line.h"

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
void addProfileVerbs(CommandLine& commandLine);

// Asks a connected tunnel to rebuild its engine configuration; says what
// happened ("... reloaded ..." or "used at the next connect").
std::string reloadRunningTunnel();

}  // namespace vindle::cli
