#include "app_models/shell/shared_directory_texts.h"

#include <QCoreApplication>

#include "storage/shared_directory.h"

namespace vindle::app {

namespace {

struct SharedDirectoryTexts {
  Q_DECLARE_TR_FUNCTIONS(SharedDirectoryTexts)
};

QString directoryWord(const std::string& text) { return QString::fromStdString(text); }
QString directoryWord(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString sharedDirectoryText(const storage::SharedDirectoryProblem& problem) {
  using K = storage::SharedDirectoryProblem::Kind;
  using Container = storage::SystemExtensionContainer;
  const QString directory = directoryWord(problem.directory);
  const QString user = directoryWord(problem.user);
  const QString group = directoryWord(Container::groupName);
  const QString variable = directoryWord(Container::installDirectoryEnvironmentKey);
  const QString mode = QStringLiteral("%1").arg(problem.mode & 07777, 4, 8, QLatin1Char('0'));
  switch (problem.kind) {
    case K::missing:
      return SharedDirectoryTexts::tr(
                 "the shared directory %1 does not exist and %2 cannot make it: as root, `vindleproxy helper install "
                 "--user %2` makes it for the group \"%3\" and adds %2 to that group; or set %4 to a directory of "
                 "%2's")
          .arg(directory, user, group, variable);
    case K::notADirectory:
      return SharedDirectoryTexts::tr("the shared directory %1 is not a directory; or set %2 to a directory of %3's")
          .arg(directory, variable, user);
    case K::notInSharedGroup:
      return SharedDirectoryTexts::tr(
                 "the shared directory %1 (owner %2, group %3, mode %4) is not open to %5: as root, `vindleproxy "
                 "helper install --user %5` gives it to the group \"%6\" and adds %5 to that group; or set %7 to a "
                 "directory of %5's")
          .arg(directory, directoryWord(problem.owner), directoryWord(problem.group), mode, user, group, variable);
    case K::notAMember:
      return SharedDirectoryTexts::tr(
                 "the shared directory %1 (owner %2, group %3, mode %4) is not open to %5: as root, `usermod --append "
                 "--groups %6 %5`, then log in again; or set %7 to a directory of %5's")
          .arg(directory, directoryWord(problem.owner), directoryWord(problem.group), mode, user, group, variable);
    case K::joinedSinceLogin:
      return SharedDirectoryTexts::tr(
                 "the shared directory %1 (owner %2, group %3, mode %4) is not open to %5 yet: %5 joined its group "
                 "since logging in; log in again")
          .arg(directory, directoryWord(problem.owner), directoryWord(problem.group), mode, user);
    case K::notOpen:
      return SharedDirectoryTexts::tr(
                 "the shared directory %1 (owner %2, group %3, mode %4) is not open to %5; or set %6 to a directory of "
                 "%5's")
          .arg(directory, directoryWord(problem.owner), directoryWord(problem.group), mode, user, variable);
    case K::fileSystemFull:
      if (problem.noInodeLeft)
        return SharedDirectoryTexts::tr(
                   "the file system of the shared directory %1 is full (no inode left): free some space and try again")
            .arg(directory);
      return SharedDirectoryTexts::tr(
                 "the file system of the shared directory %1 is full (%2 KiB left): free some space and try again")
          .arg(directory, QString::number(problem.roomBytes / 1024));
  }
  return directory;
}

}  // namespace vindle::app
