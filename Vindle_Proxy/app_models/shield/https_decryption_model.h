#pragma once

// The HTTPS decryption editor of one configuration: the switch, the host
// names whose HTTPS is decrypted, and the interception root: saved to a
// file, trusted in the system's store (through pkexec and
// `vindleproxy ca trust`) or in the browsers' NSS databases. The record is
// read and written through the opener's binding; every change is written at
// once.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vindle::app {

struct HttpsDecryptionRecord {
  bool enabled = false;
  QStringList hostnames;
  bool operator==(const HttpsDecryptionRecord&) const = default;
};

struct HttpsDecryptionServices {
  std::function<HttpsDecryptionRecord()> load;
  // False when the record could not be written (nothing of it was kept).
  std::function<bool(const HttpsDecryptionRecord&)> save;
  // The interception host form: trimmed, lower-cased, scheme, user part,
  // port and path cut, a leading "*." and one leading dot removed.
  std::function<QString(const QString&)> normalize;
  // Makes the root when missing and writes its DER to `path`; the error's
  // text, or nothing.
  std::function<std::optional<QString>(const QString& path)> saveRoot;
  // Shows the saved file in the file manager.
  std::function<void(const QString& path)> reveal;
  // Adds the root to the browsers' databases; the error's text, or nothing.
  std::function<std::optional<QString>()> trustInBrowsers;
  // Runs `program` with `arguments` (pkexec asks for the password); reports
  // the exit code, -1 when it could not start.
  std::function<void(const QString& program, const QStringList& arguments, std::function<void(int)> done)> run;
  // The command-line program, and a private PEM copy of the root for the
  // privileged run to read.
  QString cli = QStringLiteral("vindleproxy");
  std::function<std::optional<QString>()> rootPemFile;
};

class HttpsDecryptionModel final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kSuggestedFileName = "VindleProxyRootCA.cer";

  explicit HttpsDecryptionModel(HttpsDecryptionServices services, QObject* parent = nullptr);

  // Reads the record again (the opener's entry may have changed).
  void reload();
  const HttpsDecryptionRecord& record() const { return record_; }
  void setEnabled(bool on);

  const QString& newHostname() const { return newHostname_; }
  void setNewHostname(const QString& text);
  bool canAdd() const { return !newHostname_.trimmed().isEmpty(); }
  // Adds the normalised name: nothing for an empty or listed one (the field
  // is cleared all the same); a name with characters no host name has is
  // refused with a message and stays in the field.
  void addHostname();
  void deleteHostnames(QList<int> rows);
  const std::optional<QString>& validationError() const { return validationError_; }

  // Saves the root as DER at `path` (the save dialog's choice; empty when
  // cancelled: nothing happens) and reveals it.
  void exportRoot(const QString& path);
  const std::optional<QString>& errorMessage() const { return errorMessage_; }

  // The privileged command lines the trust buttons run.
  static QStringList trustArguments(const QString& cli, const QString& pemFile);
  static QStringList untrustArguments(const QString& cli);
  void trustInSystem();
  void untrustInSystem();
  void trustInBrowsers();
  // The last trust action's outcome ("The root is trusted system-wide." ...).
  const std::optional<QString>& trustMessage() const { return trustMessage_; }
  bool trustFailed() const { return trustFailed_; }

 signals:
  void changed();

 private:
  void store();
  void setTrustOutcome(std::optional<QString> error, const QString& success);

  HttpsDecryptionServices services_;
  HttpsDecryptionRecord record_;
  QString newHostname_;
  std::optional<QString> validationError_;
  std::optional<QString> errorMessage_;
  std::optional<QString> trustMessage_;
  bool trustFailed_ = false;
};

}  // namespace vindle::app
