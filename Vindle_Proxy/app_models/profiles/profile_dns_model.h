#pragma once

// The dns section of one stored Clash profile, read-only: whether it is on,
// its enhanced mode and flags, its nameserver lists with the transport of
// each entry, its nameserver policy and its fake-IP filter. Read from the
// stored document every time the screen is shown; nothing is written.

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace vindle::app {

class ProfileService;

struct ProfileDnsRow {
  QString title;  // the server text, the policy key or the filter entry
  QString value;  // value rows only
  QString symbol;  // value rows of the Status section only
  std::optional<QString> transport;  // server rows the nameserver reader accepts
  bool operator==(const ProfileDnsRow&) const = default;
};

struct ProfileDnsSection {
  enum class Kind { values, servers, filter, note };
  Kind kind = Kind::values;
  QString header;  // empty for the closing note
  std::vector<ProfileDnsRow> rows;
};

class ProfileDnsModel final {
 public:
  ProfileDnsModel(ProfileService& service, QUuid profileID) : service_(service), profileID_(profileID) {}

  // Reads and parses the stored document again.
  void load();

  bool loaded() const { return loaded_; }
  bool hasSection() const { return !sections_.empty(); }
  // The sections in order, those without rows left out; empty while the
  // profile has no readable dns section.
  const std::vector<ProfileDnsSection>& sections() const { return sections_; }

  static QString noteText();

 private:
  ProfileService& service_;
  QUuid profileID_;
  bool loaded_ = false;
  std::vector<ProfileDnsSection> sections_;
};

}  // namespace vindle::app
