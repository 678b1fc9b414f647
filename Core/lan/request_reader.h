#pragma once

// One HTTP/1 request read off a connection of the local-network servers,
// bounded while it is read: the head (up to its blank line) within one limit,
// head and body together within another, never more buffered than one byte
// past what the limits allow. A pure codec: the server feeds it what each
// read brought.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::lan {

struct ReaderLimits {
  std::size_t maxHead = 16 * 1024;          // request line and headers, blank line included
  std::size_t maxTotal = 4 * 1024 * 1024;   // head and body together
  // Only the head matters (the body is never read): the request is complete
  // at its blank line, or when maxHead bytes have come without one.
  bool headOnly = false;
};

enum class ReadState {
  more,          // read again (want() bytes at most)
  complete,      // the request is whole (or the peer stopped sending)
  headTooLarge,  // no blank line within maxHead
  tooLarge,      // the declared or received size passes maxTotal
};

class RequestReader {
 public:
  explicit RequestReader(ReaderLimits limits = {});

  // The most bytes the next read may take: at least 1 while state() is more,
  // never so many that the buffer would pass maxTotal by more than one byte.
  std::size_t want() const;
  // Appends what one read brought (at most want() bytes; more is an error of
  // the caller and is cut).
  ReadState feed(std::string_view bytes);
  // The peer finished sending: what has come is the request.
  ReadState finish();
  ReadState state() const { return state_; }
  // The head's blank line has come.
  bool headRead() const { return headEnd_.has_value(); }

  // The bytes read, the head (without its blank line; everything read when no
  // blank line came) and the body after it (up to the declared length; what
  // came with the head when none was declared).
  std::string_view data() const { return buffer_; }
  std::string_view head() const;
  std::string_view body() const;

 private:
  void settle();

  ReaderLimits limits_;
  std::string buffer_;
  std::optional<std::size_t> headEnd_;   // offset of the blank line's CR LF CR LF
  std::optional<std::size_t> target_;    // full request size once the head told it
  ReadState state_ = ReadState::more;
};

// The declared body length of a head (without its blank line) as the shared
// HTTP/1 head reader reads it: the first Content-Length line's value when it
// is all digits; none otherwise, and for a head the reader refuses.
std::optional<std::uint64_t> contentLength(std::string_view head);
// The first `boundary=` parameter of a head up to CR, LF or ";", quotes and
// spaces trimmed; empty when there is none.
std::string formBoundary(std::string_view head);
// The request target of the first non-empty line (its second space-separated
// word), "/" when the line has fewer words.
std::string requestPath(std::string_view data);
// Text trimmed of spaces, tabs and line breaks at both ends.
std::string_view trimmed(std::string_view text);
// Equal contents, in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vindle::lan
