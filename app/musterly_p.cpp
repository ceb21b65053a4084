// Program start: the application, its title, the main window and the event loop.
#include <QApplication>

#include "app/musterly_u.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // The name, not the display name: Qt would append a display name to every window title.
  QApplication::setApplicationName(QStringLiteral("Musterly for Vek Qarn"));
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
  TForm1 Form1;
  Form1.show();
  return application.exec();
}
