// The Qt program's command line: --help, --version and an optional folder (or a file in it) to open.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
  // -1 to start the window, else the status to exit with at once.
  int exit_status = -1;
  QString output;  // for standard output (help, version)
  QString error;   // one line for standard error
  QString folder;  // the folder the list opens in; empty for the working directory
  // Shown in a message box once the window is open, when not empty.
  QString message;
  // The status the program ends with when the window closes: 2 after a folder that was not
  // found, as when it ended at once without a window, so a script still sees the failure.
  int status_after_window = 0;
};

// `arguments` as QCoreApplication::arguments() gives them, the program first.
CommandLine ParseCommandLine(const QStringList& arguments);
