#include "cli/verbs.h"

namespace vindle::cli {

void addLogsVerbs(CommandLine& commandLine) { (void)commandLine; }

}  // namespace vindle::cli
