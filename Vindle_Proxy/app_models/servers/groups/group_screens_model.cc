#include "app_models/servers/groups/group_screens_model.h"

#include <algorithm>
#include <limits>

#include "app_models/shell/assign_changed.h"
#include "app_models/shell/search_text.h"
#include "app_models/servers/server_labels.h"
#include "app_models/shell/toast_center.h"
#include "support/named_value.h"

namespace vindle::app {

namespace {

std::optional<PolicyGroup> findGroup(const PolicyGroups& groups, const std::string& tag) {
  for (auto& group : groups.groups()) {
    if (group.tag == tag) return group;
  }
  return std::nullopt;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

struct GroupTypeText {
  PolicyGroup::GroupType type;
  const char* name;
  const char* description;
};

constexpr GroupTypeText kGroupTypeTexts[] = {
    {PolicyGroup::GroupType::select, "select", "You pick the member manually."},
    {PolicyGroup::GroupType::urlTest, "url-test", "Automatically uses the lowest-latency member."},
    {PolicyGroup::GroupType::fallback, "fallback", "Uses the first member that passes its health check."},
    {PolicyGroup::GroupType::loadBalance, "load-balance", "Spreads connections across all healthy members."},
    {PolicyGroup::GroupType::relay, "relay", "Chains members in order, each dialling through the previous one."},
};

const GroupTypeText& groupTypeText(PolicyGroup::GroupType type) {
  static constexpr GroupTypeText kNone{};
  return rowWith(kGroupTypeTexts, &GroupTypeText::type, type, kNone);
}

}  // namespace

std::optional<std::string> currentMember(const PolicyGroup& group) {
  if (group.members.empty()) return std::nullopt;
  if (group.selected >= 0 && group.selected < static_cast<std::int64_t>(group.members.size())) {
    return group.members[static_cast<std::size_t>(group.selected)];
  }
  return group.members.front();
}

QString groupTypeName(PolicyGroup::GroupType type) {
  const GroupTypeText& t = groupTypeText(type);
  return t.name != nullptr ? QString::fromLatin1(t.name) : QString();
}

QString groupTypeDescription(PolicyGroup::GroupType type) {
  const GroupTypeText& t = groupTypeText(type);
  return t.description != nullptr ? QString::fromLatin1(t.description) : QString();
}

bool isManualGroup(PolicyGroup::GroupType type) {
  return type == PolicyGroup::GroupType::select || type == PolicyGroup::GroupType::relay;
}

ChipBand chipBand(std::int64_t ms) {
  if (ms < 150) return ChipBand::fast;
  if (ms < 400) return ChipBand::good;
  if (ms < 800) return ChipBand::slow;
  return ChipBand::poor;
}

LatencyChip latencyChip(const std::map<std::string, std::optional<std::int64_t>>& latencies,
                        const std::set<std::string>& probing, const std::string& member) {
  LatencyChip chip;
  if (probing.count(member)) {
    chip.state = LatencyChip::State::probing;
    return chip;
  }
  auto found = latencies.find(member);
  if (found == latencies.end()) return chip;
  if (!found->second) {
    chip.state = LatencyChip::State::failed;
    chip.text = QStringLiteral("timeout");
    chip.accessibleLabel = QObject::tr("Probe failed");
    return chip;
  }
  chip.state = LatencyChip::State::measured;
  chip.milliseconds = *found->second;
  chip.text = QStringLiteral("%1 ms").arg(chip.milliseconds);
  chip.band = chipBand(chip.milliseconds);
  chip.accessibleLabel = QObject::tr("%1 milliseconds").arg(chip.milliseconds);
  return chip;
}

const std::array<MemberSort, 3>& allMemberSorts() {
  static const std::array<MemberSort, 3> all{MemberSort::config, MemberSort::latency, MemberSort::name};
  return all;
}

QString memberSortTitle(MemberSort sort) {
  // By the enumerators' numbers.
  static constexpr std::array<std::string_view, 3> kTitles = {"Config order", "Latency", "Name"};
  return QString::fromUtf8(nameAt(kTitles, sort));
}

std::optional<MemberSort> memberSortFromRaw(const QString& raw) {
  return valueNamed(allMemberSorts(), memberSortTitle, raw);
}

std::vector<std::string> orderedMembers(const PolicyGroup& group, MemberSort sort,
                                        const std::map<std::string, std::optional<std::int64_t>>& latencies) {
  std::vector<std::string> members = group.members;
  if (sort == MemberSort::latency) {
    auto key = [&](const std::string& m) {
      auto found = latencies.find(m);
      return found != latencies.end() && found->second ? *found->second : std::numeric_limits<std::int64_t>::max();
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  } else if (sort == MemberSort::name) {
    std::stable_sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
      return QString::fromStdString(a).normalized(QString::NormalizationForm_C).toUcs4() <
             QString::fromStdString(b).normalized(QString::NormalizationForm_C).toUcs4();
    });
  }
  return members;
}

std::optional<std::int64_t> parseWholeNumber(const QString& input) {
  if (input.isEmpty()) return std::nullopt;
  qsizetype start = (input[0] == QLatin1Char('+') || input[0] == QLatin1Char('-')) ? 1 : 0;
  if (start == input.size()) return std::nullopt;
  for (qsizetype i = start; i < input.size(); ++i) {
    if (input[i] < QLatin1Char('0') || input[i] > QLatin1Char('9')) return std::nullopt;
  }
  bool ok = false;
  // QString::toLongLong takes the same sign forms and reports overflow.
  std::int64_t value = input.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

// -- list -------------------------------------------------------------------

GroupListModel::GroupListModel(PolicyGroups& groups, QObject* parent) : QObject(parent), groups_(groups) {
  groups_.addObserver(this, [this] { emit changed(); });
}

bool GroupListModel::hasVisibleGroups() const {
  auto all = groups_.groups();
  return std::any_of(all.begin(), all.end(), [](const PolicyGroup& g) { return !g.hidden; });
}

QString relayHopsText(const PolicyGroup& group) {
  QStringList hops;
  for (const std::string& member : group.members) hops << text(member);
  return hops.isEmpty() ? QStringLiteral("\u2014") : hops.join(QStringLiteral(" \u2192 "));
}

std::vector<GroupCard> GroupListModel::cards() const {
  const auto latencies = groups_.latencies();
  const auto probing = groups_.probing();
  std::vector<GroupCard> cards;
  for (const PolicyGroup& group : groups_.groups()) {
    if (group.hidden) continue;
    GroupCard card;
    card.tag = text(group.tag);
    card.typeName = groupTypeName(group.type);
    card.memberCount = static_cast<int>(group.members.size());
    card.icon = group.icon ? text(*group.icon) : QStringLiteral("square.stack.3d.up");
    auto current = currentMember(group);
    card.current = current ? text(*current) : QStringLiteral("\u2014");
    if (group.type == PolicyGroup::GroupType::relay) {
      // Every member carries the traffic, in order: the chain, not one pick.
      card.current = relayHopsText(group);
      current.reset();
    }
    if (current) card.chip = latencyChip(latencies, probing, *current);
    card.accessibleLabel =
        tr("%1, %2, current %3").arg(card.tag, card.typeName, current ? card.current : QStringLiteral("none"));
    cards.push_back(std::move(card));
  }
  return cards;
}

std::optional<QString> GroupListModel::overrideText(const QDateTime& now) const {
  auto held = groups_.temporaryOverride();
  if (!held) return std::nullopt;
  const qint64 seconds = std::max<qint64>(0, now.secsTo(held->expiresAt));
  return tr("Overridden to %1 \u00b7 reverts in %2 min").arg(held->member).arg(seconds / 60);
}

std::optional<QString> GroupListModel::progressText() const {
  auto progress = groups_.benchmarkProgress();
  if (!progress) return std::nullopt;
  return tr("%1/%2").arg(progress->first).arg(progress->second);
}

std::optional<QString> GroupListModel::testingText() const {
  auto progress = groups_.benchmarkProgress();
  if (!progress) return std::nullopt;
  return tr("Testing %1/%2").arg(progress->first).arg(progress->second);
}

QString GroupListModel::groupsSummary(int groupCount) const {
  for (const PolicyGroup& group : groups_.groups()) {
    if (group.hidden) continue;
    if (auto current = currentMember(group)) return text(group.tag) + QStringLiteral(" \u2192 ") + text(*current);
    break;  // later groups are not consulted
  }
  return QStringLiteral("%1 groups").arg(groupCount);
}

// -- detail -----------------------------------------------------------------

GroupDetailModel::GroupDetailModel(PolicyGroups& groups, std::string tag, ToastCenter* toasts, QObject* parent)
    : QObject(parent), groups_(groups), tag_(std::move(tag)), toasts_(toasts) {
  groups_.addObserver(this, [this] { emit changed(); });
}

std::optional<PolicyGroup> GroupDetailModel::group() const { return findGroup(groups_, tag_); }

void GroupDetailModel::setSort(MemberSort sort) {
  if (assignChanged(sort_, sort)) emit changed();
}

std::vector<MemberRow> GroupDetailModel::members() const {
  auto found = group();
  if (!found) return {};
  const auto latencies = groups_.latencies();
  const auto probing = groups_.probing();
  const bool relay = found->type == PolicyGroup::GroupType::relay;
  const auto current = relay ? std::nullopt : currentMember(*found);
  const auto all = groups_.groups();
  std::vector<MemberRow> rows;
  // A relay's hops keep their chain order whatever the sort.
  const auto names = relay ? found->members : orderedMembers(*found, sort_, latencies);
  for (const std::string& name : names) {
    MemberRow row;
    row.name = text(name);
    row.chip = latencyChip(latencies, probing, name);
    row.current = current && *current == name;
    if (auto server = groups_.server(name)) {
      row.detail = tr("%1 \u00b7 %2:%3")
                       .arg(protocolName(server->type), text(server->host))
                       .arg(server->port);
    } else if (std::any_of(all.begin(), all.end(), [&](const PolicyGroup& g) { return g.tag == name; })) {
      row.detail = tr("Policy group");
    }
    if (relay) {
      row.hop = static_cast<int>(rows.size()) + 1;
      row.detail = row.detail.isEmpty() ? tr("Hop %1").arg(row.hop) : tr("Hop %1 \u00b7 %2").arg(row.hop).arg(row.detail);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

QString GroupDetailModel::header() const {
  auto found = group();
  if (!found) return {};
  if (found->type == PolicyGroup::GroupType::relay)
    return tr("%1 hops \u00b7 %2").arg(found->members.size()).arg(groupTypeName(found->type));
  return tr("%1 members \u00b7 %2").arg(found->members.size()).arg(groupTypeName(found->type));
}

QString GroupDetailModel::footer() const {
  auto found = group();
  return found ? groupTypeDescription(found->type) : QString();
}

bool GroupDetailModel::showsAutomaticBanner() const {
  auto found = group();
  return found && !isManualGroup(found->type);
}

bool GroupDetailModel::activate(const QString& member) {
  auto found = group();
  if (!found || !isManualGroup(found->type) || found->type == PolicyGroup::GroupType::relay) return true;
  if (groups_.select(tag_, member.toStdString())) return true;
  tellRefused(tr("Couldn't switch %1 to %2").arg(text(tag_), member));
  return false;
}

bool GroupDetailModel::overrideWith(const QString& member, int minutes) {
  if (groups_.applyOverride(tag_, member.toStdString(), minutes)) return true;
  tellRefused(tr("Couldn't override %1 with %2").arg(text(tag_), member));
  return false;
}

void GroupDetailModel::tellRefused(const QString& title) {
  emit changed();  // the rows show the stored pick again
  if (!toasts_) return;
  auto found = group();
  auto kept = found ? currentMember(*found) : std::nullopt;
  const QString message = kept ? tr("The choice could not be saved to the shared folder; the group stays on %1.")
                                     .arg(text(*kept))
                               : tr("The choice could not be saved to the shared folder; nothing was changed.");
  toasts_->show(Toast(Toast::Style::error, title, message, 4));
}

void GroupDetailModel::benchmark() {
  auto found = group();
  if (found) groups_.probeMembers(found->members);
}

std::optional<QString> GroupDetailModel::progressText() const {
  auto progress = groups_.benchmarkProgress();
  if (!progress) return std::nullopt;
  return tr("%1/%2").arg(progress->first).arg(progress->second);
}

const std::array<int, 3>& GroupDetailModel::overrideMinutes() {
  static const std::array<int, 3> minutes{10, 30, 60};
  return minutes;
}

// -- edit sheet -------------------------------------------------------------

GroupEditModel::GroupEditModel(PolicyGroups& groups, std::string tag, ToastCenter* toasts, QObject* parent)
    : QObject(parent), groups_(groups), tag_(std::move(tag)), toasts_(toasts) {}

std::optional<PolicyGroup> GroupEditModel::group() const { return findGroup(groups_, tag_); }

void GroupEditModel::load() {
  if (loaded_) return;
  auto found = group();
  if (!found) return;
  loaded_ = true;
  testURL = found->testURL ? text(*found->testURL) : QString();
  interval = found->interval ? QString::number(*found->interval) : QString();
  tolerance = found->tolerance ? QString::number(*found->tolerance) : QString();
  strategy = found->strategy ? text(*found->strategy) : QStringLiteral("round-robin");
  hidden = found->hidden;
  disableUDP = found->disableUDP;
  rules = found->ssidPolicy;
  emit changed();
}

bool GroupEditModel::showsHealthCheck() const {
  auto found = group();
  return found && (found->type == PolicyGroup::GroupType::urlTest || found->type == PolicyGroup::GroupType::fallback);
}

bool GroupEditModel::showsStrategy() const {
  auto found = group();
  return found && found->type == PolicyGroup::GroupType::loadBalance;
}

std::vector<std::string> GroupEditModel::memberNames() const {
  auto found = group();
  return found ? found->members : std::vector<std::string>{};
}

void GroupEditModel::addRule(PolicyGroup::SSIDRule::Trigger::Kind kind) {
  auto members = memberNames();
  if (members.empty()) return;
  PolicyGroup::SSIDRule rule;
  rule.trigger.kind = kind;
  rule.member = members.front();
  rules.push_back(std::move(rule));
  emit changed();
}

void GroupEditModel::removeRule(int index) {
  if (index < 0 || index >= static_cast<int>(rules.size())) return;
  rules.erase(rules.begin() + index);
  emit changed();
}

void GroupEditModel::moveRule(int from, int to) {
  const int count = static_cast<int>(rules.size());
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  auto rule = rules[static_cast<std::size_t>(from)];
  rules.erase(rules.begin() + from);
  rules.insert(rules.begin() + to, std::move(rule));
  emit changed();
}

void GroupEditModel::setRuleMember(int index, const std::string& member) {
  if (index < 0 || index >= static_cast<int>(rules.size())) return;
  rules[static_cast<std::size_t>(index)].member = member;
  emit changed();
}

void GroupEditModel::setRulePattern(int index, const std::string& pattern) {
  if (index < 0 || index >= static_cast<int>(rules.size())) return;
  rules[static_cast<std::size_t>(index)].trigger = PolicyGroup::SSIDRule::Trigger::ssid(pattern);
  emit changed();
}

QString GroupEditModel::triggerLabel(PolicyGroup::SSIDRule::Trigger::Kind kind) {
  using K = PolicyGroup::SSIDRule::Trigger::Kind;
  switch (kind) {
    case K::ssid: return tr("Wi-Fi");
    case K::cellular: return tr("Cellular");
    case K::wired: return tr("Wired");
    case K::default_: return tr("Any network");
  }
  return {};
}

QString GroupEditModel::currentNetworkText() const {
  const NetworkCondition network = groups_.currentNetwork();
  switch (network.kind) {
    case NetworkCondition::Kind::wifi: return network.ssid ? text(*network.ssid) : tr("Wi-Fi");
    case NetworkCondition::Kind::cellular: return tr("Cellular");
    case NetworkCondition::Kind::wired: return tr("Wired");
    case NetworkCondition::Kind::none: return tr("Offline");
  }
  return {};
}

QString GroupEditModel::willUseText() const {
  PolicyGroup working;
  working.ssidPolicy = rules;
  auto member = working.memberForNetwork(groups_.currentNetwork());
  return member ? text(*member) : tr("No rule matches");
}

std::optional<QString> GroupEditModel::numberFieldNote(const QString& text) {
  if (text.isEmpty() || parseWholeNumber(text)) return std::nullopt;
  return tr("Not a whole number \u2014 saved as not set");
}

GroupEdits GroupEditModel::edits() const {
  GroupEdits edits;
  for (const auto& rule : rules) {
    if (rule.trigger.kind == PolicyGroup::SSIDRule::Trigger::Kind::ssid &&
        trimSpacesAndTabs(QString::fromStdString(rule.trigger.pattern)).isEmpty()) {
      continue;
    }
    edits.rules.push_back(rule);
  }
  const QString url = trimSpacesAndTabs(testURL);
  if (!url.isEmpty()) edits.testURL = url.toStdString();
  edits.interval = parseWholeNumber(interval);
  edits.tolerance = parseWholeNumber(tolerance);
  edits.strategy = strategy.toStdString();
  edits.hidden = hidden;
  edits.disableUDP = disableUDP;
  return edits;
}

bool GroupEditModel::save() {
  if (!groups_.saveEdits(tag_, edits())) {
    if (toasts_) {
      toasts_->show(Toast(Toast::Style::error, tr("Couldn't save %1").arg(text(tag_)),
                          tr("The group could not be saved to the shared folder; nothing was changed."), 4));
    }
    return false;
  }
  if (toasts_) toasts_->show(Toast(Toast::Style::success, tr("Group updated")));
  emit saved();
  return true;
}

const std::array<std::pair<const char*, const char*>, 3>& GroupEditModel::strategies() {
  static const std::array<std::pair<const char*, const char*>, 3> all{{{"round-robin", "Round robin"},
                                                                       {"consistent-hashing", "Consistent hashing"},
                                                                       {"sticky-sessions", "Sticky sessions"}}};
  return all;
}

}  // namespace vindle::app
