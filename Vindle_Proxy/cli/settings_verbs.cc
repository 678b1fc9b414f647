#include "cli/verbs.h"

namespace vindle::cli {

void addSettingsVerbs(CommandLine& commandLine) { (void)commandLine; }

}  // namespace vindle::cli
