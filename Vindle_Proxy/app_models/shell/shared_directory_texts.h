#pragma once

// The words for why nothing can be kept in the shared directory: Core finds
// the kind with its data; the launch's storage alert and the store screens
// show this text, naming the directory and what makes it usable.

#include <QString>

#include "storage/shared_directory_problem.h"

namespace vindle::app {

QString sharedDirectoryText(const storage::SharedDirectoryProblem& problem);

}  // namespace vindle::app
