#pragma once

// The HTML pages the local-network servers send, written by the program.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle::lan {

const std::string& uploadFormPage();
const std::string& uploadSuccessPage();
const std::string& certificateIndexPage();
std::string exportPage(std::size_t logBytes, std::size_t serverCount);

}  // namespace vindle::lan
