// The main window. A button click calls its handler, the handler calls the core's LoadCaps or
// SaveCaps with the one CapState, the core fills the eight edit fields and returns an outcome,
// whose text the handler shows in one message box; the window itself holds no cap rule.
// TForm1, GroupBox1, Button_load and the other control names are the design's own, kept as
// they are so the design and the code name each control alike.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"

class DirectoryListBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget, public caps::CapFields {
  Q_OBJECT

 public:
  // The folder list starts in `folder`, or in the working directory when it is empty.
  explicit TForm1(QWidget* parent = nullptr, const QString& folder = QString());
  ~TForm1() override;

  DirectoryListBox* DirectoryListBox1;
  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox3;
  QGroupBox* GroupBox4;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLineEdit* empire_space;
  QLineEdit* rebel_space;
  QLineEdit* underworld_space;
  QLineEdit* others_space;
  QLineEdit* empire_ground;
  QLineEdit* rebel_ground;
  QLineEdit* underworld_ground;
  QLineEdit* planet_cap;
  QPushButton* Button_load;
  QPushButton* Button_save;
  QPushButton* Button_exit;

  // The core's view of the window.
  std::string GetText(caps::CapField field) const override;
  void SetText(caps::CapField field, const std::string& text) override;
  bool IsEnabled(caps::CapField field) const override;
  void SetEnabled(caps::CapField field, bool enabled) override;
  void SetNote(caps::CapField field, const std::string& text) override;
  // Shows `text` in a message box and returns when the user has closed it; nothing when it is
  // empty, as after a completed load.
  void ShowMessage(const std::string& text);

 public slots:
  void Button_exitClick();
  void Button_loadClick();
  void FormCreate();
  void Button_saveClick();

 protected:
  // A folder dropped on the window opens in the list, a file the folder holding it; only the
  // first of several counts, and anything else is refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Enter presses the focused button, as Space does; Alt with a letter never types into a field.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* Edit(caps::CapField field) const;
  // The caption, and the full path for screen readers, name the mod the state holds.
  void ShowLoadedMod();
  // A field's tooltip and description: the core's note, or, disabled, why it is.
  void Describe(caps::CapField field);

  std::array<QString, caps::kAllCapFields.size()> notes_;

  std::unique_ptr<caps::CapState> state_;
};
