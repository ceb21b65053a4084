// The smallest Qt window with one button, built and linked like the program: what the
// program's start is measured against.
#include <QApplication>
#include <QPushButton>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QPushButton button(QStringLiteral("load"));
  button.setWindowTitle(QStringLiteral("bare window"));
  button.show();
  return application.exec();
}
