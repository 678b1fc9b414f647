#pragma once

#include <string>

namespace vindle::rules {

// Why a list was not updated: a kind with its data. The desktop program and
// the command line word each kind.
struct ListUpdateError {
  enum class Kind {
    transport,          // detail: the download's failure in its stored form (net::FetchError)
    httpStatus,         // status: the answer's status, outside 2xx
    emptyResponse,      // a 2xx answer with no body
    notUTF8,            // a body that is not UTF-8 text
    notModifiedNoCopy,  // a 304 with no copy kept on either side
    cacheNotWritten,    // the rules were read but their cache not written
  };
  Kind kind = Kind::transport;
  std::string detail;
  int status = 0;

  bool operator==(const ListUpdateError&) const = default;
};

}  // namespace vindle::rules
