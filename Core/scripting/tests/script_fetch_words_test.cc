// What a script's HTTP request hands back when it fails: the words scripts
// written for the API read, for every kind of failure.

#include <gtest/gtest.h>

#include "scripting/script_fetch_words.h"
#include "testing/transport_failure_cases.h"

namespace vindle::scripting {
namespace {

TEST(ScriptFetchWords, EveryKindInTheScriptAPIsWords) {
  const auto cases = ::vindle::testing::transportFailureCases();
  EXPECT_EQ(::vindle::testing::transportFailuresWithoutRow(cases), std::vector<std::string>{});
  for (const auto& c : cases)
    EXPECT_EQ(scriptFetchErrorText(c.error), c.scriptWords ? c.scriptWords : c.words) << c.name;
  EXPECT_EQ(scriptFetchErrorText(net::FetchError{}), "The request failed.");
}

}  // namespace
}  // namespace vindle::scripting
