#include "cli/verbs.h"

namespace vindle::cli {

void addServersVerbs(CommandLine& commandLine) { (void)commandLine; }

}  // namespace vindle::cli
