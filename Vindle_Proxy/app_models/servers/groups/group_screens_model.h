#pragma once

// The policy-group screens: the list of the groups in force with each one's
// current member and its latency, one group's members with the pick, the
// temporary override and the latency test, and the sheet that edits one
// group of the active profile. The groups, latencies and picks live in the
// group store behind `PolicyGroups`; the models keep only screen state.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/policy_group.h"
#include "model/proxy_server.h"

namespace vindle::app {

// What one group edit writes.
struct GroupEdits {
  std::optional<std::string> testURL;
  std::optional<std::int64_t> interval;
  std::optional<std::int64_t> tolerance;
  std::string strategy;
  bool hidden = false;
  bool disableUDP = false;
  std::vector<PolicyGroup::SSIDRule> rules;
};

// The group store as the screens see it.
class PolicyGroups {
 public:
  enum class Source { none, profile, conf };
  struct Override {
    QString member;
    QDateTime expiresAt;
  };
  virtual ~PolicyGroups() = default;
  virtual void reload() = 0;
  virtual Source source() const = 0;
  virtual std::vector<PolicyGroup> groups() const = 0;  // hidden ones included
  virtual std::optional<ProxyServer> server(const std::string& name) const = 0;
  virtual std::map<std::string, std::optional<std::int64_t>> latencies() const = 0;
  virtual std::set<std::string> probing() const = 0;
  virtual std::optional<std::pair<int, int>> benchmarkProgress() const = 0;  // done, total
  virtual std::optional<Override> temporaryOverride() const = 0;
  // The user's pick: stored, a connected tunnel reloads, a toast names it.
  // False when it was not stored: the groups keep the stored pick.
  [[nodiscard]] virtual bool select(const std::string& group, const std::string& member) = 0;
  // A temporary pick, stored as `select` stores one; false when it was not
  // stored: then no override starts.
  [[nodiscard]] virtual bool applyOverride(const std::string& group, const std::string& member, int minutes) = 0;
  // Ends the override record; it lives in memory only and writes nothing.
  virtual void clearOverride() = 0;
  virtual void probeMembers(const std::vector<std::string>& names) = 0;
  virtual void benchmarkAll() = 0;
  // Writes the edits into the active profile's group; false without one.
  virtual bool saveEdits(const std::string& group, const GroupEdits& edits) = 0;
  virtual NetworkCondition currentNetwork() const = 0;
  // `observer` runs after any published change while `context` lives.
  virtual void addObserver(QObject* context, std::function<void()> observer) = 0;
};

// The member in use: the one at `selected` when that index exists, else the
// first; none without members.
std::optional<std::string> currentMember(const PolicyGroup& group);
QString groupTypeName(PolicyGroup::GroupType type);
QString groupTypeDescription(PolicyGroup::GroupType type);
bool isManualGroup(PolicyGroup::GroupType type);

enum class ChipBand { fast, good, slow, poor };  // green, yellow-green, yellow, orange
ChipBand chipBand(std::int64_t milliseconds);

struct LatencyChip {
  enum class State { none, probing, failed, measured };
  State state = State::none;
  std::int64_t milliseconds = 0;
  QString text;  // "42 ms", "timeout", or empty
  ChipBand band = ChipBand::fast;
  QString accessibleLabel;
};
LatencyChip latencyChip(const std::map<std::string, std::optional<std::int64_t>>& latencies,
                        const std::set<std::string>& probing, const std::string& member);

enum class MemberSort { config, latency, name };
const std::array<MemberSort, 3>& allMemberSorts();
QString memberSortTitle(MemberSort sort);  // also its raw value
std::optional<MemberSort> memberSortFromRaw(const QString& text);
std::vector<std::string> orderedMembers(const PolicyGroup& group, MemberSort sort,
                                        const std::map<std::string, std::optional<std::int64_t>>& latencies);

// A whole decimal number: an optional sign and digits, nothing else, within
// the signed 64-bit range.
std::optional<std::int64_t> parseWholeNumber(const QString& text);

struct GroupCard {
  QString tag;
  QString typeName;
  QString current;  // "—" without members
  std::optional<LatencyChip> chip;
  int memberCount = 0;
  QString accessibleLabel;
  QString icon;  // the group's own symbol, or the stack
};

class GroupListModel final : public QObject {
  Q_OBJECT
 public:
  explicit GroupListModel(PolicyGroups& groups, QObject* parent = nullptr);
  void reload() { groups_.reload(); }
  bool hasVisibleGroups() const;
  std::vector<GroupCard> cards() const;
  // "Overridden to X · reverts in N min" while an override holds.
  std::optional<QString> overrideText(const QDateTime& now) const;
  void revertOverride() { groups_.clearOverride(); }
  void benchmarkAll() { groups_.benchmarkAll(); }
  // The toolbar's progress text ("3/10") during a run.
  std::optional<QString> progressText() const;
  // The server list's section header during a run: "Testing 3/10".
  std::optional<QString> testingText() const;
  // The profile card's "Policy Groups" subtitle: the first visible group
  // with its member in use ("Proxies → A"), else "N groups".
  QString groupsSummary(int groupCount) const;
  PolicyGroups& groups() { return groups_; }

 signals:
  void changed();

 private:
  PolicyGroups& groups_;
};

struct MemberRow {
  QString name;
  QString detail;  // "Shadowsocks · host:port", "Policy group", or empty; a relay's "Hop 2 · ..."
  LatencyChip chip;
  bool current = false;
  int hop = 0;  // a relay group's member: its place in the chain from 1; else 0
};

// A relay group's hops in chain order, "A → B → C"; "—" without members.
QString relayHopsText(const PolicyGroup& group);

class GroupDetailModel final : public QObject {
  Q_OBJECT
 public:
  // A pick or override the store refuses is told through `toasts` when
  // given.
  GroupDetailModel(PolicyGroups& groups, std::string tag, class ToastCenter* toasts = nullptr,
                   QObject* parent = nullptr);
  const std::string& tag() const { return tag_; }
  std::optional<PolicyGroup> group() const;
  MemberSort sort() const { return sort_; }
  void setSort(MemberSort sort);
  std::vector<MemberRow> members() const;
  QString header() const;  // "3 members · select"
  QString footer() const;
  bool showsAutomaticBanner() const;
  // A click: picks the member of a select group; nothing otherwise (a
  // relay passes through every member, in order). False when the store
  // refused the pick: an error toast says so and the stored member stays.
  bool activate(const QString& member);
  // False when the store refused the pick: an error toast, no override.
  bool overrideWith(const QString& member, int minutes);
  void benchmark();
  bool canEdit() const { return groups_.source() == PolicyGroups::Source::profile; }
  // Any probe run's progress ("3/10"), a list-wide one included.
  std::optional<QString> progressText() const;
  static const std::array<int, 3>& overrideMinutes();

 signals:
  void changed();

 private:
  void tellRefused(const QString& title);

  PolicyGroups& groups_;
  std::string tag_;
  class ToastCenter* toasts_;
  MemberSort sort_ = MemberSort::config;
};

class GroupEditModel final : public QObject {
  Q_OBJECT
 public:
  GroupEditModel(PolicyGroups& groups, std::string tag, class ToastCenter* toasts = nullptr,
                 QObject* parent = nullptr);

  std::optional<PolicyGroup> group() const;
  bool found() const { return group().has_value(); }
  // Fills the working copies from the stored group, once.
  void load();
  bool showsHealthCheck() const;
  bool showsStrategy() const;
  std::vector<std::string> memberNames() const;

  QString testURL, interval, tolerance;
  QString strategy = QStringLiteral("round-robin");
  bool hidden = false;
  bool disableUDP = false;
  std::vector<PolicyGroup::SSIDRule> rules;

  void addRule(PolicyGroup::SSIDRule::Trigger::Kind kind);
  void removeRule(int index);
  void moveRule(int from, int to);
  void setRuleMember(int index, const std::string& member);
  void setRulePattern(int index, const std::string& pattern);

  static QString triggerLabel(PolicyGroup::SSIDRule::Trigger::Kind kind);
  QString currentNetworkText() const;
  QString willUseText() const;
  // What a field that holds no whole number saves as (nothing), said next
  // to it; none for an empty field or a number.
  static std::optional<QString> numberFieldNote(const QString& text);
  // The edits Save would store.
  GroupEdits edits() const;
  // False when nothing was stored (no active profile, or the store refused
  // the write): an error toast says so and `saved` is not emitted, so the
  // sheet stays open with the edits.
  bool save();

  static const std::array<std::pair<const char*, const char*>, 3>& strategies();

 signals:
  void changed();
  void saved();

 private:
  PolicyGroups& groups_;
  std::string tag_;
  class ToastCenter* toasts_;
  bool loaded_ = false;
};

}  // namespace vindle::app
