#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/verbs.h"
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

}  // namespace

int main(int argc, char** argv) {
  vindle::setProcessRole(vindle::ProcessRole::application);
  vindle::setMovedAsideObserver(sayMovedAside);
  vindle::cli::CommandLine commandLine("vindleproxy", VINDLE_VERSION);
  vindle::cli::addAllVerbs(commandLine);
  std::vector<std::string> args(argv + 1, argv + argc);
  return commandLine.run(args, std::cin, std::cout, std::cerr);
}
