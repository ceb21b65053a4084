// The owner-drawn folder list.
#include "win32/folder_list_box.h"

#include <commctrl.h>
#include <shellapi.h>

#include "win32/layout.h"

namespace win32 {

namespace {

// The caller owns the returned icon and must destroy it, which the UniqueIcon members do. A failed
// lookup gives null.
HICON StockIcon(SHSTOCKICONID id) {
  SHSTOCKICONINFO info{};
  info.cbSize = sizeof info;
  if (FAILED(::SHGetStockIconInfo(id, SHGSI_ICON | SHGSI_SMALLICON, &info))) return nullptr;
  return info.hIcon;
}

}  // namespace

void FolderListBox::Attach(HWND list, std::function<void()> asked_for_object) {
  list_ = list;
  asked_for_object_ = std::move(asked_for_object);
}

// The list keeps the bare address of this object, so the object must stay in place until
// WM_NCDESTROY. The id 1 is the one the removal there uses.
void FolderListBox::TakeKeys() { ::SetWindowSubclass(list_, SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this)); }

void FolderListBox::Open(const std::filesystem::path& folder) {
  // Rows are added in the order of these entries, so a row's number is also its index here. Draw,
  // selected and SelectStarting rely on that.
  listing_ = caps::ListFolder(folder);
  typed_.clear();
  // A list not on the screen (the window not shown yet) is drawn whole when it shows.
  const bool shown = ::IsWindowVisible(list_) != 0;
  if (shown) ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
  // The entries keep their text, so screen readers can read an owner-drawn list.
  for (const caps::FolderEntry& entry : listing_.entries) {
    ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.name.c_str()));
  }
  ::SendMessageW(list_, LB_SETCURSEL, listing_.opened_index, 0);
  if (shown) {
    ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list_, nullptr, TRUE);
  }
}

std::filesystem::path FolderListBox::selected() const {
  const LRESULT index = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
  // LB_GETCURSEL gives LB_ERR, which is -1, when nothing is selected, so the sign is tested before
  // the cast to an unsigned index.
  if (index < 0 || static_cast<std::size_t>(index) >= listing_.entries.size()) return {};
  return listing_.entries[static_cast<std::size_t>(index)].path;
}

void FolderListBox::OpenSelected() {
  // A copy: opening replaces the listing the entry lives in.
  const std::filesystem::path path = selected();
  if (!path.empty()) Open(path);
}

void FolderListBox::SetDpi(UINT dpi) {
  dpi_ = dpi;
  bold_.Reset();
  ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, Scale(kListItemHeight, dpi));
}

void FolderListBox::Draw(const DRAWITEMSTRUCT& item) {
  // An empty list box asks for item -1 to show its focus. The second test keeps a row number
  // beyond the listing from reading past the entries.
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= listing_.entries.size()) return;
  // A flag rather than a test of the handles, so a failed lookup is not repeated at every draw.
  if (!icons_looked_up_) {
    // The shell loads with the first icon, after the window is on the screen.
    icons_looked_up_ = true;
    open_icon_.Reset(StockIcon(SIID_FOLDEROPEN));
    closed_icon_.Reset(StockIcon(SIID_FOLDER));
  }
  const caps::FolderEntry& entry = listing_.entries[item.itemID];
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const int height = item.rcItem.bottom - item.rcItem.top;
  // At 96 dpi a row 16 pixels high gets a 14 pixel icon, one pixel clear above and below.
  const int icon = height - Scale(2, dpi_);
  int x = item.rcItem.left + Scale(2, dpi_) + Scale(kListIndent, dpi_) * entry.level;
  if (HICON shown = entry.on_chain ? open_icon_.get() : closed_icon_.get()) {
    ::DrawIconEx(item.hDC, x, item.rcItem.top + (height - icon) / 2, shown, icon, icon, 0, nullptr, DI_NORMAL);
  }
  // Moves on even when there was no icon to draw, so the names stay aligned.
  x += icon + Scale(3, dpi_);
  RECT text = item.rcItem;
  text.left = x;
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  // Stays null unless the bold font is selected below; the device context must get its own font
  // back before bold_ can be deleted.
  HGDIOBJ plain = nullptr;
  if (item.itemID == listing_.opened_index) {
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(list_, WM_GETFONT, 0, 0));
    if (!bold_) {
      LOGFONTW bold{};
      ::GetObjectW(font ? font : ::GetStockObject(DEFAULT_GUI_FONT), sizeof bold, &bold);
      bold.lfWeight = FW_BOLD;
      bold_.Reset(::CreateFontIndirectW(&bold));
    }
    plain = ::SelectObject(item.hDC, bold_.get());
  }
  ::DrawTextW(item.hDC, entry.name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (plain) ::SelectObject(item.hDC, plain);
  // Drawn last: the focus rectangle inverts what is already there, and the fill would cover it.
  if (item.itemState & ODS_FOCUS) ::DrawFocusRect(item.hDC, &item.rcItem);
}

void FolderListBox::TypeAhead(wchar_t letter) {
  const ULONGLONG now = ::GetTickCount64();
  // Letters further apart than two double-click times (a second, unless the user changed it)
  // start a new search.
  if (now - typed_at_ > 2ull * ::GetDoubleClickTime()) typed_.clear();
  typed_at_ = now;
  typed_ += letter;
  const LRESULT selected = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
  const std::size_t from = selected < 0 ? 0 : static_cast<std::size_t>(selected);
  // A single letter looks past the selected entry, while a longer text starts at it, so "ab" keeps
  // an entry that "a" has just found if it still fits.
  if (SelectStarting(typed_, typed_.size() == 1 ? from + 1 : from)) return;
  // With "aa" typed and no name starting so, this moves to the next name starting with "a".
  if (typed_.find_first_not_of(typed_[0]) == std::wstring::npos) SelectStarting(typed_.substr(0, 1), from + 1);
}

bool FolderListBox::SelectStarting(std::wstring_view typed, std::size_t from) {
  const std::size_t count = listing_.entries.size();
  const int length = static_cast<int>(typed.size());
  for (std::size_t step = 0; step < count; ++step) {
    // With five entries and from at 4 the order is 4, 0, 1, 2, 3, so from may equal the count. An
    // empty listing never gets here to divide by zero.
    const std::size_t index = (from + step) % count;
    const std::wstring& name = listing_.entries[index].name.native();
    // The length test comes first because the comparison reads that many letters of the name. Case
    // is ignored.
    if (name.size() >= typed.size() &&
        ::CompareStringOrdinal(name.c_str(), length, typed.data(), length, TRUE) == CSTR_EQUAL) {
      ::SendMessageW(list_, LB_SETCURSEL, index, 0);
      return true;
    }
  }
  return false;
}

LRESULT CALLBACK FolderListBox::SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                             DWORD_PTR self) {
  auto* box = reinterpret_cast<FolderListBox*>(self);
  switch (message) {
    case WM_GETDLGCODE:
      // Enter opens the entry instead of going to the window as a default button press.
      if (lparam && reinterpret_cast<const MSG*>(lparam)->message == WM_KEYDOWN && wparam == VK_RETURN) {
        // Makes IsDialogMessageW in the message loop pass Enter on to this list, where WM_KEYDOWN
        // handles it.
        return DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      if (wparam == VK_RETURN) {
        box->OpenSelected();
        return 0;
      }
      break;
    case WM_CHAR:
      // Control characters (Enter, Tab, Escape) are no letters of a name.
      if (wparam >= L' ') {
        box->TypeAhead(static_cast<wchar_t>(wparam));
        // Not passed on, or the list box's own search by letter would move the selection as well.
        return 0;
      }
      break;
    case WM_GETOBJECT:
      // Called before the message goes on, so the names are set by the time the list answers.
      if (box->asked_for_object_) box->asked_for_object_();
      break;
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(hwnd, SubclassProc, 1);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace win32
