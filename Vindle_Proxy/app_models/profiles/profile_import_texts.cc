#include "app_models/profiles/profile_import_texts.h"

#include <QCoreApplication>

#include "app_models/profiles/config_finding_texts.h"
#include "app_models/shell/shared_directory_texts.h"

namespace vindle::app {

namespace {

struct ProfileImportTexts {
  Q_DECLARE_TR_FUNCTIONS(ProfileImportTexts)
};

// The shared directory's own problem, or the text an older build kept for
// it; empty when it had none.
QString directoryProblemText(const profiles::ImportError& error) {
  if (error.sharedDirectory) return sharedDirectoryText(*error.sharedDirectory);
  return QString::fromStdString(error.detail);
}

// The shared directory's own problem fails every file in it: it is the
// reason when there is one.
QString importStoreText(const profiles::ImportError& error, const QString& otherwise) {
  QString problem = directoryProblemText(error);
  return problem.isEmpty() ? otherwise : problem;
}

// A write of the profile store: what was not written, then the shared
// directory's own problem when it has one.
QString profileStoreText(const profiles::ImportError& error, const QString& what) {
  QString problem = directoryProblemText(error);
  return problem.isEmpty() ? what : ProfileImportTexts::tr("%1: %2").arg(what, problem);
}

}  // namespace

QString importErrorText(const profiles::ImportError& error) {
  using K = profiles::ImportError::Kind;
  const QString detail = QString::fromStdString(error.detail);
  switch (error.kind) {
    case K::described: return storedFindingText(error.detail);
    case K::documentEmpty: return ProfileImportTexts::tr("The file is empty.");
    case K::notAClashDocument: return ProfileImportTexts::tr("The file does not look like a Clash configuration.");
    case K::notYAML: return ProfileImportTexts::tr("The file is not valid YAML: %1").arg(detail);
    case K::invalidResponse: return ProfileImportTexts::tr("Subscription response is invalid.");
    case K::noServersFound:
      // A list whose every line was refused tells why its first one was.
      if (!detail.isEmpty())
        return ProfileImportTexts::tr("No proxy servers were found in the subscription. %1")
            .arg(storedFindingText(error.detail));
      return ProfileImportTexts::tr("No proxy servers were found in the subscription.");
    case K::unrecognizedFormat: return ProfileImportTexts::tr("The subscription is not in a format Vindle Proxy understands.");
    case K::noUsableProxy: return ProfileImportTexts::tr("No proxy in the profile can be used.");
    case K::notAProfile:
      return ProfileImportTexts::tr("The file does not look like a profile, a sing-box or Surge file, or a list of links.");
    case K::credentialsRefused:
      return importStoreText(error, ProfileImportTexts::tr(
          "the credential file (credentials.plist in the shared directory) is refused: it must be a plain file of yours with mode 0600, not a link"));
    case K::credentialsNotWritten:
      return importStoreText(error,
                       ProfileImportTexts::tr("the passwords could not be written to credentials.plist in the shared directory"));
    case K::serverListNotWritten:
      return importStoreText(error, ProfileImportTexts::tr("the server list could not be written to the shared directory"));
    case K::resolvedNotWritten:
      return profileStoreText(error, ProfileImportTexts::tr("the profile's servers and rules could not be written to the shared directory"));
    case K::profileNotAdded:
      return profileStoreText(error, ProfileImportTexts::tr("the profile could not be added to the list of profiles in the shared directory"));
    case K::activeProfileNotWritten:
      return profileStoreText(error, ProfileImportTexts::tr("the active profile could not be written"));
    case K::configEntryNotWritten:
      return profileStoreText(error, ProfileImportTexts::tr("the profile's configuration entry could not be written to the shared directory"));
    case K::profileListNotWritten:
      return profileStoreText(error, ProfileImportTexts::tr("the list of profiles could not be written"));
    case K::defaultServerNotWritten:
      return profileStoreText(error, ProfileImportTexts::tr("the default server could not be written"));
    case K::documentNotWritten: return ProfileImportTexts::tr("the profile document could not be written (%1)").arg(detail);
    case K::noSuchProfile: return ProfileImportTexts::tr("no profile with id %1").arg(detail);
    case K::resolvedUnreadable:
      return ProfileImportTexts::tr("the resolved servers and rules of %1 cannot be read").arg(detail);
    case K::notJSON: return ProfileImportTexts::tr("This file is not valid JSON.");
    case K::noOutbounds: return ProfileImportTexts::tr("This sing-box file has no outbounds.");
    case K::noProxySection: return ProfileImportTexts::tr("This Surge file has no [Proxy] section.");
  }
  return detail;
}

QString importErrorText(const std::optional<profiles::ImportError>& error) {
  return error ? importErrorText(*error) : QString();
}

QString storedImportErrorText(const std::string& stored) { return importErrorText(profiles::ImportError::fromStored(stored)); }

QString serverStoreErrorText(const storage::ServerStoreError& error) {
  return importErrorText(profiles::ImportError::of(error));
}

QString routingNotFollowedText() {
  return QCoreApplication::translate("ProfileImport",
                                     "The active routing profile could not be put into the configuration now in use: "
                                     "the configuration could not be written to the shared folder, so it is in use "
                                     "without the routing profile's rules.");
}

}  // namespace vindle::app
