// Program start: the command line, then the application, its title, the main window and the
// event loop.
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QTimer>

#include "app/command_line.h"
#include "app/musterly_u.h"
#include "musterly_version.h"

namespace {

// No window can open: no display to show it on, and no platform asked for by name.
bool NoDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
         qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  // Read before any window exists, so --version and a bad folder work without a display.
  CommandLine command_line;
  {
    QCoreApplication arguments(argc, argv);
    command_line = ParseCommandLine(QCoreApplication::arguments());
  }
  if (!command_line.error.isEmpty()) std::fprintf(stderr, "%s\n", command_line.error.toLocal8Bit().constData());
  if (command_line.exit_status >= 0) {
    std::fputs(command_line.output.toLocal8Bit().constData(), stdout);
    return command_line.exit_status;
  }
  // Without a display the line on standard error is all there is, and the status says it.
  if (!command_line.message.isEmpty() && NoDisplay()) return command_line.status_after_window;

  QApplication application(argc, argv);
  // The name, not the display name: Qt would append a display name to every window title.
  QApplication::setApplicationName(QStringLiteral("Musterly for Vek Qarn"));
  QApplication::setApplicationVersion(QStringLiteral(MUSTERLY_VERSION));
  // The desktop entry's name, by which Wayland compositors find the icon and the menu entry.
  QApplication::setDesktopFileName(QStringLiteral("org.musterly.Musterly"));
  TForm1 Form1(nullptr, command_line.folder);
  Form1.show();
  // The icon follows the shown window, from the pictures built into the program: the same the
  // icon theme holds once installed, where a theme look-up would search every icon folder.
  QTimer::singleShot(0, &Form1, [] {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/org.musterly.Musterly.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
  });
  if (!command_line.message.isEmpty()) {
    QTimer::singleShot(0, &Form1, [&Form1, &command_line] { Form1.ShowMessage(command_line.message.toStdString()); });
  }
  const int status = application.exec();
  return status != 0 ? status : command_line.status_after_window;
}
