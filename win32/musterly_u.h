// The main window in native Win32. A button click calls its handler, the handler calls the
// core's LoadCaps or SaveCaps with the one CapState, the core fills the eight edit fields and
// returns an outcome, whose text the handler shows in one message box; the window itself holds
// no cap rule.
// TForm1, GroupBox1, Button_load and the other control names are the design's own, kept as
// they are so the design and the code name each control alike.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"
#include "win32/folder_list_box.h"
#include "win32/handles.h"
#include "win32/layout.h"

namespace win32 {

// Field texts are the files' bytes one to one (byte 0xNN is U+00NN), so a value left alone is
// written back as read. A letter beyond U+00FF, which no file held, becomes '?'.
std::wstring TextFromBytes(const std::string& bytes);
std::string BytesFromText(const std::wstring& text);

class TForm1 : public caps::CapFields {
 public:
  // Creates the window, hidden, with its folder list in `folder` (the working directory when
  // empty). Call Show to put it on the screen.
  explicit TForm1(HINSTANCE instance, const std::filesystem::path& folder = {});
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void Show(int show_command);
  // The window's keys, offered each message of the loop before it is translated and
  // dispatched: Ctrl+S saves; Tab, the arrows and each button's letter with Alt act as in a
  // dialog. True when the message was handled and must not be dispatched again.
  bool HandleKey(MSG& message);
  HWND hwnd() const { return hwnd_; }
  HWND Control(ControlId id) const;
  FolderListBox& DirectoryListBox1() { return folders_; }
  HFONT font() const { return font_.get(); }

  // The core's view of the window.
  std::string GetText(caps::CapField field) const override;
  void SetText(caps::CapField field, const std::string& text) override;
  bool IsEnabled(caps::CapField field) const override;
  void SetEnabled(caps::CapField field, bool enabled) override;
  void SetNote(caps::CapField field, const std::string& text) override;
  // Shows `text` in a message box and returns when the user has closed it; nothing when it is
  // empty, as after a completed load.
  void ShowMessage(const std::string& text);
  // The tooltip `control` shows; empty for none.
  std::wstring ToolTipOf(HWND control) const;

  void Button_exitClick();
  void Button_loadClick();
  void FormCreate();
  void Button_saveClick();
  // A folder dropped on the window opens in the list, a file the folder holding it; only the
  // first of several counts, and a path that names nothing is ignored.
  void FormDropFiles(HDROP drop);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Creates every control in its place for `dpi`.
  void CreateControls(UINT dpi);
  // Places every control and sets the font for `dpi`, as when the window moves to another monitor.
  void Layout(UINT dpi);
  // Gives every control the font for `dpi`; `redraw` when the window may be on the screen.
  void SetFont(UINT dpi, BOOL redraw);
  // Subclasses the group boxes, the list and the edits once the controls are ready.
  void HookControls();
  // The controls' names for the accessibility service are given when a client first asks the
  // window or a named control for its object: starting COM and the service is work that the
  // window's start does not need.
  static LRESULT CALLBACK EditAskedForObject(HWND edit, UINT message, WPARAM wparam, LPARAM lparam);
  void NameForAccessibility();
  HWND Edit(caps::CapField field) const;
  // The caption, and the full path for screen readers, name the mod the state holds.
  void ShowLoadedMod();
  // A field's tooltip and description: the core's note, or, disabled, why it is.
  void Describe(caps::CapField field);
  // Gives `control` its accessible description; empty takes it away.
  void SetDescription(HWND control, const std::wstring& text);

  HWND hwnd_ = nullptr;
  HWND controls_[kButtonExit - kDirectoryListBox1 + 1] = {};
  UniqueFont font_;
  FolderListBox folders_;
  std::unique_ptr<caps::CapState> state_;
  bool named_ = false;
  HWND notes_ = nullptr;  // the fields' tooltips, made with the first note; the window destroys it
  std::array<std::wstring, caps::kAllCapFields.size()> note_texts_;  // the core's notes, per field
  HRESULT com_ = E_FAIL;  // this window's start of COM on its thread, undone when it goes
};

}  // namespace win32
