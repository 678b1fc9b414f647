#pragma once

// The section editors of a configuration entry besides the rules: the host
// map, URL/header/body rewrites, map-local answers, general settings, script
// rules, the curated rule files, and the binding that stores the active
// entry at every change. Each form changes nothing before save().

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app_models/profiles/config_editor_model.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

// The active entry, stored at every write of one of its sections (as the
// routing screen's editors do). Invalid when there is no active entry. A
// write the store does not take puts the stored entry back and is told
// (a toast, when given toasts).
class ActiveEntrySections final : public QObject {
  Q_OBJECT
 public:
  ActiveEntrySections(ConfigEntryStore& store, std::optional<QString> activeID, ToastCenter* toasts = nullptr,
                      QObject* parent = nullptr);
  bool isValid() const { return entry_.has_value(); }
  template <typename T>
  SectionBinding<T> binding(T AppConfiguration::*member) {
    return {&(entry_->configuration.*member), [this] { store(); }};
  }

 private:
  void store();
  ConfigEntryStore& store_;
  ToastCenter* toasts_;
  std::optional<EditedEntry> entry_;
};

// Removes or moves records of a list section and writes it.
template <typename T>
void removeFrom(const SectionBinding<std::vector<T>>& list, const std::vector<int>& positions) {
  removeItems(list.get(), positions);
  list.write();
}
template <typename T>
void moveIn(const SectionBinding<std::vector<T>>& list, const std::vector<int>& from, int to) {
  moveItems(list.get(), from, to);
  list.write();
}

// A form that adds one record to a section. changed() follows every edit;
// problem() is why the record can't be saved yet (none when it can); save()
// stores it and writes the section, or stores nothing and answers false while
// there is a problem.
class SectionFormModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual std::optional<QString> problem() const = 0;
  bool canSave() const { return !problem(); }
  bool save() {
    if (problem()) return false;
    store();
    return true;
  }

 signals:
  void changed();

 protected:
  // Adds the record as the form holds it and writes the section.
  virtual void store() = 0;
};

// -- hosts ----------------------------------------------------------------------

using HostMap = std::map<std::string, std::string>;

struct HostRow {
  QString host;
  QString address;
};
// Sorted by code point, case-sensitive ("B", "a", "b").
std::vector<HostRow> hostRows(const HostMap& hosts);
void removeHost(const SectionBinding<HostMap>& hosts, const QString& host);

class HostFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  explicit HostFormModel(SectionBinding<HostMap> hosts, QObject* parent = nullptr);
  void setHostname(const QString& v);
  void setAddress(const QString& v);
  const QString& hostname() const { return hostname_; }
  const QString& address() const { return address_; }
  std::optional<QString> problem() const override;

 private:
  // Trimmed name and address; an existing name gets the new address.
  void store() override;

  SectionBinding<HostMap> hosts_;
  QString hostname_, address_;
};

// -- URL rewrites ---------------------------------------------------------------

// The keyword as the editor shows it ("302", "REJECT-DROP").
QString urlRewriteBadge(URLRewriteType type);
bool urlRewriteTakesReplacement(URLRewriteType type);

class URLRewriteFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  explicit URLRewriteFormModel(SectionBinding<std::vector<URLRewrite>> rewrites, QObject* parent = nullptr);
  void setPattern(const QString& v);
  void setReplacement(const QString& v);
  void setType(URLRewriteType type);
  URLRewriteType type() const { return type_; }
  const QString& pattern() const { return pattern_; }
  const QString& replacement() const { return replacement_; }
  bool showsReplacement() const { return urlRewriteTakesReplacement(type_); }
  std::optional<QString> problem() const override;

 private:
  // Appends the record as typed.
  void store() override;

  SectionBinding<std::vector<URLRewrite>> rewrites_;
  QString pattern_, replacement_;
  URLRewriteType type_ = URLRewriteType::redirect302;
};

// -- header rewrites ------------------------------------------------------------

// "Accept: 1", or the name alone when the value is empty.
QString headerRewriteSummary(const HeaderRewrite& rewrite);
QString directionBadge(RewriteDirection direction);  // "REQUEST", "RESPONSE"
QString directionTitle(RewriteDirection direction);  // "Request", "Response"

class HeaderRewriteFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  explicit HeaderRewriteFormModel(SectionBinding<std::vector<HeaderRewrite>> rewrites, QObject* parent = nullptr);
  void setDirection(RewriteDirection d);
  void setURLPattern(const QString& v);
  void setHeaderName(const QString& v);
  void setBehavior(HeaderRewriteBehavior b);
  void setValue(const QString& v);
  RewriteDirection direction() const { return direction_; }
  HeaderRewriteBehavior behavior() const { return behavior_; }
  const QString& urlPattern() const { return urlPattern_; }
  const QString& headerName() const { return headerName_; }
  const QString& value() const { return value_; }
  bool showsValue() const { return behavior_ != HeaderRewriteBehavior::del; }
  QString valueLabel() const;
  std::optional<QString> problem() const override;

 private:
  // Appends the record as typed; "header-del" stores an empty value.
  void store() override;

  SectionBinding<std::vector<HeaderRewrite>> rewrites_;
  RewriteDirection direction_ = RewriteDirection::request;
  QString urlPattern_, headerName_, value_;
  HeaderRewriteBehavior behavior_ = HeaderRewriteBehavior::add;
};

// -- body rewrites --------------------------------------------------------------

// "a → b" for replace-regex, "json-add $.x 1" for the JSON kinds.
QString bodyRewriteSummary(const BodyRewrite& rewrite);
// Why the engine's regular expression compiler refuses `pattern`; none when it compiles.
std::optional<QString> regexProblem(const QString& pattern);

class BodyRewriteFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  explicit BodyRewriteFormModel(SectionBinding<std::vector<BodyRewrite>> rewrites, QObject* parent = nullptr);
  void setDirection(RewriteDirection d);
  void setKind(BodyRewrite::Kind k);
  void setURLPattern(const QString& v);
  void setFindPattern(const QString& v);
  void setReplacement(const QString& v);
  void setJSONPath(const QString& v);
  void setJSONValue(const QString& v);
  RewriteDirection direction() const { return direction_; }
  BodyRewrite::Kind kind() const { return kind_; }
  const QString& urlPattern() const { return urlPattern_; }
  const QString& findPattern() const { return findPattern_; }
  bool showsRegexFields() const { return kind_ == BodyRewrite::Kind::replaceRegex; }
  bool showsJSONValue() const {
    return kind_ == BodyRewrite::Kind::jsonAdd || kind_ == BodyRewrite::Kind::jsonReplace;
  }
  bool isSaveDisabled() const;
  // A blank required field, or a pattern that does not compile.
  std::optional<QString> problem() const override;

 private:
  void store() override;

  SectionBinding<std::vector<BodyRewrite>> rewrites_;
  RewriteDirection direction_ = RewriteDirection::response;
  BodyRewrite::Kind kind_ = BodyRewrite::Kind::replaceRegex;
  QString urlPattern_, findPattern_, replacement_, jsonPath_, jsonValue_;
};

// -- map-local ------------------------------------------------------------------

// The status code text read as a signed 64-bit decimal ("+201", "-1"); 200
// for anything else.
std::int64_t mapLocalStatusCode(const QString& text);
// Why `file` may not be served from `folder`: an absolute path, a ".." part,
// or a link on the way (the folder's own path excepted); none when it may.
std::optional<QString> mapLocalFileProblem(const QString& file, const std::optional<std::filesystem::path>& folder);

class MapLocalFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  MapLocalFormModel(SectionBinding<std::vector<MapLocal>> rules, std::optional<std::filesystem::path> folder,
                    QObject* parent = nullptr);
  void setURLPattern(const QString& v);
  void setFile(const QString& v);
  void setStatusCode(const QString& v);
  void setContentType(const QString& v);
  const QString& urlPattern() const { return urlPattern_; }
  const QString& file() const { return file_; }
  const QString& statusCode() const { return statusCode_; }
  std::optional<QString> problem() const override;

 private:
  void store() override;

  SectionBinding<std::vector<MapLocal>> rules_;
  std::optional<std::filesystem::path> folder_;
  QString urlPattern_, file_, statusCode_ = QStringLiteral("200"), contentType_;
};

// -- general settings -----------------------------------------------------------

class GeneralSettingsModel final : public QObject {
  Q_OBJECT
 public:
  enum class Switch { bypassSystem, ipv6, udpRelay, icmpAutoReply };
  enum class List { dnsServer, fallbackDnsServer, skipProxy, alwaysRealIP };
  struct ListLook {
    QString section, placeholder, addTitle;
  };
  static ListLook look(List list);

  explicit GeneralSettingsModel(SectionBinding<GeneralSettings> settings, QObject* parent = nullptr);
  const GeneralSettings& settings() const { return settings_.get(); }
  bool isOn(Switch s) const;
  void setOn(Switch s, bool on);
  const std::vector<std::string>& entries(List list) const;
  void add(List list);
  void remove(List list, const std::vector<int>& positions);
  void setEntry(List list, int position, const QString& text);
  void setProxyTestURL(const QString& url);

 signals:
  void changed();
  // Rows were added or removed (an edit of one row keeps them).
  void shapeChanged();

 private:
  std::vector<std::string>& listOf(List list);
  SectionBinding<GeneralSettings> settings_;
};

// -- script rules ---------------------------------------------------------------

// Lists the script library's files by name; empty when the folder is missing.
using ScriptLister = std::function<QStringList()>;

class FilterFormModel final : public SectionFormModel {
  Q_OBJECT
 public:
  FilterFormModel(SectionBinding<std::vector<Filter>> filters, ScriptLister scripts, QObject* parent = nullptr);
  static const QStringList& typeOptions();  // "http-request", "http-response", "cron"
  static QString typeTitle(const QString& type);  // "Request", "Response", "Cron"
  void loadScripts();
  const QStringList& availableScripts() const { return scripts_; }
  const QString& type() const { return type_; }
  void setType(const QString& type);  // adjusts the pattern between ".*" and "0 * * * *"
  const QString& pattern() const { return pattern_; }
  void setPattern(const QString& v);
  const QString& scriptName() const { return scriptName_; }
  void setScriptName(const QString& v);
  bool requiresBody() const { return requiresBody_; }
  void setRequiresBody(bool on);
  bool showsBodySwitch() const { return type_ != QLatin1String("cron"); }
  QString patternPlaceholder() const;
  bool isValid() const;
  std::optional<QString> problem() const override;

 private:
  void store() override;

  SectionBinding<std::vector<Filter>> filters_;
  ScriptLister lister_;
  QStringList scripts_;
  QString type_ = QStringLiteral("http-request");
  QString pattern_ = QStringLiteral(".*");
  QString scriptName_;
  bool requiresBody_ = false;
};

void setFilterEnabled(const SectionBinding<std::vector<Filter>>& filters, int position, bool on);

// -- curated rule files ---------------------------------------------------------

// `url`: the https address the file is downloaded from; `author`: the name
// of the file's maintainer.
struct CuratedRule {
  QString name, description, author, url;
};
const std::vector<CuratedRule>& curatedRules();

}  // namespace vindle::app
