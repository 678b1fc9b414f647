#include "cli/verbs.h"

namespace vindle::cli {

void addLinkVerbs(CommandLine& commandLine) { (void)commandLine; }

}  // namespace vindle::cli
