#pragma once

// The settings search's catalogue is written in English in the model
// library; its titles, subtitles and section names reach the interface
// language through the table here.

#include <QString>

#include <string>

namespace vindle::app {

// `english` in the interface language when the table has it, else as it is
// (a rule pack's own name).
QString settingsSearchText(const std::string& english);
// Whether the table has `english` (for the check that it follows the
// catalogue).
bool settingsSearchTextKnown(const std::string& english);

}  // namespace vindle::app
