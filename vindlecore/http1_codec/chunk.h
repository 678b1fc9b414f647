// The one reader of chunked bodies for intercepted traffic, shared by the
// engine's relay and the interception server: strict framing (RFC 9112
// section 7.1): hex sizes of at most 15 digits and at most the caller's cap,
// optional extensions after ';', every line ending in CR LF and holding no
// other CR and no NUL, CR LF after each chunk's data, trailer lines of a
// token name and a colon (no folding) up to an empty one. Pure: no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vc::http1 {

class ChunkScanner {
 public:
  enum class Result { kMore, kDone, kMalformed };

  explicit ChunkScanner(uint64_t max_chunk = UINT64_MAX) : max_chunk_(max_chunk) {}

  // Reads on from where the last call stopped. `used` says how many bytes
  // of `in` belong to the body (all of them unless it ended in them); the
  // data bytes are appended to `decoded` when it is given.
  Result scan(const uint8_t* in, size_t n, size_t& used, std::string* decoded = nullptr);

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer, kDone, kMalformed };
  State state_ = State::kSize;
  std::string line_;
  uint64_t remaining_ = 0;
  uint64_t max_chunk_;
};

}  // namespace vc::http1
