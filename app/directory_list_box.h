// A folder picker in one list: the root, each folder down to the opened one, and the opened
// folder's subfolders. Only a double click or Enter opens an entry; the opened folder is shown
// in bold wherever the selection is.
#pragma once

#include <QIcon>
#include <QListWidget>
#include <QString>

class DirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit DirectoryListBox(QWidget* parent = nullptr);

  // The opened folder: absolute, native separators, no trailing separator except at a root.
  QString directory() const { return directory_; }
  // The folder of the selected entry, which may be another than the opened one; empty for none.
  QString selectedDirectory() const;
  // Opens `path`; a folder that cannot be read shows with no subfolders.
  void setDirectory(const QString& path);

 signals:
  void directoryChanged(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void openItem(QListWidgetItem* item);
  // Gives every entry its folder icon, from now on too.
  void ShowIcons();

  QString directory_;
  // The style's folder icons, at the list's size; null until the list is first drawn.
  QIcon open_icon_;
  QIcon closed_icon_;
  bool icons_asked_ = false;
};
