#pragma once

// Reading DNS messages (RFC 1035 wire form): the header, the questions and
// the resource records of every section, and names with compression pointers.
//
// Every offset is checked against the message. A name may not be longer than
// 255 bytes in wire form, its labels are 63 bytes at most (the two reserved
// label kinds are refused), and each compression pointer must point before the
// place the previous one led to, so a chain of pointers always ends. Nothing
// is copied: questions, records and labels point into the message, which must
// outlive them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::dnsmsg {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeOPT = 41;
inline constexpr std::uint16_t kTypeHTTPS = 65;
inline constexpr std::uint16_t kClassIN = 1;

struct Header {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint16_t additionals = 0;

  bool response() const { return (flags & 0x8000) != 0; }
  bool truncated() const { return (flags & 0x0200) != 0; }
  int responseCode() const { return flags & 0x000F; }
};
// nullopt for fewer than 12 bytes.
std::optional<Header> readHeader(Bytes message);

std::uint16_t readU16(Bytes message, std::size_t at);  // the caller checked at + 2 <= size
std::uint32_t readU32(Bytes message, std::size_t at);  // the caller checked at + 4 <= size

// A name read from a message.
struct Name {
  std::vector<std::string_view> labels;  // in order, the root's empty label left out
  std::size_t end = 0;                   // where the bytes of the name end at its own place
  bool compressed = false;               // it ended in a compression pointer

  // The labels joined by dots ("" for the root).
  std::string text() const;
};

// The name at `offset`, following compression pointers; nullopt when it runs
// past the message, is too long, has a reserved label kind or a pointer that
// does not point back.
std::optional<Name> readName(Bytes message, std::size_t offset);
// Where the name at `offset` ends, without following pointers (for stepping
// over names, also inside record data); nullopt as for readName.
std::optional<std::size_t> skipName(Bytes message, std::size_t offset);

struct Question {
  std::size_t offset = 0;  // where its name starts
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::size_t end = 0;  // the offset after it
};

enum class Section { answer, authority, additional };

struct Record {
  Section section = Section::answer;
  std::size_t offset = 0;  // where its owner name starts (read it with readName)
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // for OPT: the sender's UDP payload size
  std::uint32_t ttl = 0;
  std::size_t dataOffset = 0;
  Bytes data;
  std::size_t end = 0;  // the offset after it
};

// Walks one message in order: the questions, then the records of the answer,
// authority and additional sections as the header counts them.
class MessageReader {
 public:
  explicit MessageReader(Bytes message);

  // nullopt when the message is shorter than a header (then nothing else
  // reads either).
  const std::optional<Header>& header() const { return header_; }
  Bytes message() const { return message_; }

  // The next question; nullopt when all were read, or at damage.
  std::optional<Question> nextQuestion();
  // The next record, past any questions not read yet; nullopt when all were
  // read, or at damage.
  std::optional<Record> nextRecord();
  // The walk stopped at something that could not be read.
  bool malformed() const { return malformed_; }

 private:
  std::optional<Record> fail();

  Bytes message_;
  std::optional<Header> header_;
  std::size_t at_ = kHeaderSize;
  unsigned questionsLeft_ = 0;
  unsigned recordsRead_ = 0;
  bool malformed_ = false;
};

}  // namespace vindle::dnsmsg
