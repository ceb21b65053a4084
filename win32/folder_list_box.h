// The folder list on an owner-drawn list box: draws what caps::ListFolder decides, with the
// shell's open and closed folder icons, looked up when the list is first drawn, and the opened
// folder in bold wherever the selection is. Enter or a double click opens the selected entry;
// letters typed select the entry they start.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "caps/folder_list.h"
#include "win32/handles.h"

namespace win32 {

class FolderListBox {
 public:
  // Takes over `list`, created with LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY. Its keys
  // are handled, and `asked_for_object` called on each WM_GETOBJECT, from TakeKeys on: filling
  // the list before then passes no message through that handler.
  void Attach(HWND list, std::function<void()> asked_for_object);
  void TakeKeys();
  HWND hwnd() const { return list_; }

  // Opens `folder`: the list shows its chain and subfolders, with the folder selected.
  void Open(const std::filesystem::path& folder);
  void OpenSelected();
  // The opened folder: absolute, no trailing separator except at a root.
  const std::filesystem::path& directory() const { return listing_.opened; }
  // The folder of the selected entry, which may be another than the opened one; empty for none.
  std::filesystem::path selected() const;

  void SetDpi(UINT dpi);
  void Draw(const DRAWITEMSTRUCT& item);

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR self);
  // Selects the entry that starts with the letters typed in quick succession, the selected one
  // first, as Explorer's lists do; one letter typed again and again steps through the entries
  // it starts. Selecting opens nothing.
  void TypeAhead(wchar_t letter);
  // Selects the first entry from `from` on, round the end, whose name starts with `typed`.
  bool SelectStarting(std::wstring_view typed, std::size_t from);

  HWND list_ = nullptr;
  std::function<void()> asked_for_object_;
  UINT dpi_ = 96;
  caps::FolderListing listing_;
  std::wstring typed_;  // the letters of the search so far, each within a moment of the last
  ULONGLONG typed_at_ = 0;
  bool icons_looked_up_ = false;
  UniqueIcon open_icon_;
  UniqueIcon closed_icon_;
  // The list's font in bold, for the opened folder; made again after each SetDpi, which
  // follows every change of the list's font.
  UniqueFont bold_;
};

}  // namespace win32
