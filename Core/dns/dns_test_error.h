#pragma once

// Why a test of one resolver gave no addresses: a kind with its data. The
// desktop program and the command line word each kind.

#include <string>

namespace vindle::dns {

struct DNSTestError {
  enum class Kind {
    invalidServer,        // no upstream can be made of the server text
    unrecognisedAddress,  // the address is neither a server text nor a stamp
    timedOut,             // no answer before the test's own deadline
    noRecords,            // an answer with no address in it
    failed,               // detail: the upstream client's own description
  };
  Kind kind = Kind::failed;
  std::string detail;

  bool operator==(const DNSTestError&) const = default;
};

}  // namespace vindle::dns
