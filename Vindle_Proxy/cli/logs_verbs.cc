#include <ostream>

#include "cli/verbs.h"
#include "storage/file_logger.h"

namespace vindle::cli {

namespace {

int logsExport(Invocation& inv) {
  auto& logger = inv.services.log();
  logger.flush();
  std::optional<std::filesystem::path> file;
  if (auto directory = inv.option("output")) {
    file = logger.exportDiagnostics(*directory);
  } else {
    file = logger.exportDiagnostics();
  }
  if (!file) {
    inv.err << "vindleproxy logs export: nothing exported (the log is empty or the file could not be written)\n";
    return kExitFailure;
  }
  inv.out << file->string() << "\n";
  return kExitOk;
}

}  // namespace

void addLogsVerbs(CommandLine& commandLine) {
  commandLine.add({"logs export", "", "write a copy of vpn.log with a diagnostic header and print its path",
                   {{"output", true, "directory for the export (default: a private directory of the user)"}}, 0, 0,
                   logsExport});
}

}  // namespace vindle::cli
