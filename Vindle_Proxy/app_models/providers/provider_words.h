#pragma once

// The words of a provider directory entry: its summary, its steps and the
// hint of what the person pastes. Core keeps the directory's data; the
// built-in entries are worded here, by id, through tr(). A downloaded entry
// brings its own words, shown as they came.

#include <QString>
#include <QStringList>

#include <optional>

#include "providers/provider_directory.h"

namespace vindle::app {

struct ProviderWords {
  QString summary;
  QStringList steps;
  std::optional<QString> urlHint;
};

ProviderWords providerWords(const providers::Provider& provider);

}  // namespace vindle::app
