#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/verbs.h"
#include "support/process_role.h"
#include "vindle_version.h"

int main(int argc, char** argv) {
  vindle::setProcessRole(vindle::ProcessRole::application);
  vindle::cli::CommandLine commandLine("vindleproxy", VINDLE_VERSION);
  vindle::cli::addServeVerbs(commandLine);
  vindle::cli::addSettingsVerbs(commandLine);
  vindle::cli::addServersVerbs(commandLine);
  vindle::cli::addLogsVerbs(commandLine);
  vindle::cli::addLinkVerbs(commandLine);
  vindle::cli::addEngineConfigVerbs(commandLine);
  vindle::cli::addConfigVerbs(commandLine);
  vindle::cli::addVPNVerbs(commandLine);
  vindle::cli::addDNSVerbs(commandLine);
  std::vector<std::string> args(argv + 1, argv + argc);
  return commandLine.run(args, std::cin, std::cout, std::cerr);
}
