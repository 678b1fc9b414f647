#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/verbs.h"
#include "support/files.h"
#include "support/process_role.h"
#include "support/terminal_text.h"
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
  // The verbs are handed the process's Core services; each one is made when a
  // verb first asks for it, so a verb that stores nothing opens nothing.
  vindle::cli::CommandLine commandLine("vindleproxy", VINDLE_VERSION, vindle::app::CoreServiceAccess::process());
  vindle::cli::addAllVerbs(commandLine);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Much of what the verbs print came from outside (server and profile
  // names, downloaded lists, a peer's answers): on a terminal its control
  // characters are shown escaped. Output to a pipe or a file stays as it is.
  std::optional<vindle::VisibleControlsBuffer> out, err;
  std::optional<std::ostream> outStream, errStream;
  if (::isatty(STDOUT_FILENO)) outStream.emplace(&out.emplace(std::cout.rdbuf()));
  if (::isatty(STDERR_FILENO)) errStream.emplace(&err.emplace(std::cerr.rdbuf()));
  int status = commandLine.run(args, std::cin, outStream ? *outStream : std::cout, errStream ? *errStream : std::cerr);
  if (outStream) outStream->flush();
  if (errStream) errStream->flush();
  return status;
}
