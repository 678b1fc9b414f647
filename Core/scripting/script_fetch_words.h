#pragma once

// The error text a script's HTTP request hands back to the script ($httpClient
// callbacks): scripts written for this API read these exact words, so they
// are part of the script API, kept in one place and worded from the failed
// download's kind. They are not shown to the person using this program.

#include <string>

#include "net/subscription_networking.h"

namespace vindle::scripting {

std::string scriptFetchErrorText(const net::FetchError& error);

}  // namespace vindle::scripting
