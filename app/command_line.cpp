// The command line through QCommandLineParser, decided without a window so that --version
// and a bad folder need no display.
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDir>

#include "app/qt_text.h"
#include "caps/front_end.h"
#include "caps/open_folder.h"
#include "caps/reasons.h"
#include "musterly_version.h"

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Edits the unit caps of a game mod's XML data files."));
  const QCommandLineOption help = parser.addHelpOption();
  // Our own --version: Qt's would print the application name, which is the window title.
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Displays version information."));
  parser.addOption(version);
  parser.addPositionalArgument(QStringLiteral("folder"),
                               QStringLiteral("The folder to open in the folder list (default: the current folder)."),
                               QStringLiteral("[folder]"));
  CommandLine result;
  if (!parser.parse(arguments)) {
    result.exit_status = 2;
    // The user's words in it, escaped as every reason escapes them.
    result.error =
        QStringLiteral("musterly: ") + QString::fromUtf8(caps::EscapedText(parser.errorText().toStdString()));
    return result;
  }
  if (parser.isSet(help)) {
    result.exit_status = 0;
    result.output = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.exit_status = 0;
    result.output = QStringLiteral("musterly " MUSTERLY_VERSION "\n");
    return result;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    result.exit_status = 2;
    result.error = QStringLiteral("musterly: one folder at most, not %1").arg(positional.size());
    return result;
  }
  if (positional.size() == 1) {
    // A folder opens itself, a file the folder that holds it.
    const auto folder = caps::FolderToOpen(PathFromText(positional[0]));
    if (!folder) {
      // The window opens all the same, in the working directory, with the message: started
      // from a desktop launcher, nobody reads standard error.
      const QString shown = QString::fromUtf8(caps::EscapedText(positional[0].toStdString()));
      result.error = QStringLiteral("musterly: Folder not found: %1").arg(shown);
      result.message = QStringLiteral("Folder not found: %1\n\n%2")
                           .arg(shown, QString::fromUtf8(caps::NoFolderReason(PathFromText(positional[0]))));
      result.status_after_window = 2;
      return result;
    }
    result.folder = QDir::toNativeSeparators(TextFromPath(*folder));
  }
  return result;
}
