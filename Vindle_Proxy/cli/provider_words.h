#pragma once

// The command line's words for the built-in provider entries, which Core
// keeps as data only: their summaries, steps and prompts, by id. A
// downloaded entry brings its own words and is listed as it came.

#include "providers/provider_directory.h"

namespace vindle::cli {

// The entry with its words: its own, or this program's for an entry the
// program words (see Provider::wordedByProgram) when its id is known.
providers::Provider worded(providers::Provider provider);

}  // namespace vindle::cli
