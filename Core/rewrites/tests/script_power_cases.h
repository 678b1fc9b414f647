#pragma once

// Scripts that ask for powers over the tunnel, with the powers each asks for
// and the line a consent shows for them: rewrite lists and modules name and
// grant them alike.

#include <algorithm>
#include <string>
#include <vector>

namespace vindle::rewrites {

struct PowerCase {
  const char* name;
  std::string code;
  std::vector<std::string> powers;
  const char* line;
};

inline const PowerCase kNoPowers{"none", "$done({});", {}, "    powers over the tunnel: none\n"};
inline const PowerCase kStopAndSwitches{
    "stop and switches",
    "$httpAPI('POST', '/v1/stop', {}, function () {});"
    "$httpAPI('POST', '/v1/features/mitm', {enabled: false}, function () { $done({}); });",
    {"features", "stop"},
    "    powers over the tunnel: change its feature switches, stop it\n"};
inline const PowerCase kEvaluate{"evaluate",
                                 "$httpAPI('POST', '/v1/scripting/evaluate', {script_text: 'x'}, function () {});",
                                 {"evaluate"},
                                 "    powers over the tunnel: run other scripts\n"};

// Every power a script can be granted.
inline const char* const kEveryPower[] = {"stop", "features", "evaluate"};

inline bool asks(const PowerCase& c, const std::string& power) {
  return std::find(c.powers.begin(), c.powers.end(), power) != c.powers.end();
}

}  // namespace vindle::rewrites
