// The Win32 main window: the 96-dpi layout table scaled to the monitor, the handlers behind
// the three buttons, and the core's fields and message box.
#include "win32/musterly_u.h"

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>
#include <shellapi.h>

#include "caps/latin1.h"
#include "caps/front_end.h"
#include "caps/open_folder.h"
#include "caps/outcome.h"
#include "win32/utf16.h"

namespace win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"MusterlyForm1";

bool FontExists(const wchar_t* family) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, family, LF_FACESIZE);
  HDC screen = ::GetDC(nullptr);
  bool found = false;
  ::EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found_flag) -> int {
        *reinterpret_cast<bool*>(found_flag) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ::ReleaseDC(nullptr, screen);
  return found;
}

// "MS Sans Serif" at 8 points, or the system's dialog font where it is missing.
HFONT MakeFont(UINT dpi) {
  LOGFONTW font{};
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (FontExists(L"MS Sans Serif")) {
    font.lfHeight = -MulDiv(kFontPoints, static_cast<int>(dpi), 72);
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"MS Sans Serif", LF_FACESIZE);
  } else if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    font = metrics.lfMessageFont;
  } else {
    font.lfHeight = -MulDiv(kFontPoints, static_cast<int>(dpi), 72);
    lstrcpynW(font.lfFaceName, L"MS Shell Dlg", LF_FACESIZE);
  }
  return ::CreateFontIndirectW(&font);
}

// A group box that holds controls paints its own face and gives its labels the face colour;
// left alone it would leave its inside unpainted.
LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(hwnd, &client);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, ::GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_BTNTEXT));
      ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(hwnd, GroupBoxProc, 1);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

// The edits' own window procedure (one for all of them), under EditAskedForObject until the
// controls are named for the accessibility service.
WNDPROC edit_procedure = nullptr;

// Centres the message box on the screen of its owner rather than where the system puts it.
HHOOK center_hook = nullptr;
LRESULT CALLBACK CenterMessageBox(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wparam);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT rect{};
    if (::GetWindowRect(box, &rect) &&
        ::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      const int width = rect.right - rect.left;
      const int height = rect.bottom - rect.top;
      ::SetWindowPos(box, nullptr, work.left + (work.right - work.left - width) / 2,
                     work.top + (work.bottom - work.top - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Other hooks on this thread (a test reading the box) still see it open.
    const HHOOK hook = center_hook;
    center_hook = nullptr;
    const LRESULT next = ::CallNextHookEx(hook, code, wparam, lparam);
    ::UnhookWindowsHookEx(hook);
    return next;
  }
  return ::CallNextHookEx(center_hook, code, wparam, lparam);
}

}  // namespace

std::wstring TextFromBytes(const std::string& bytes) { return caps::Latin1Letters<wchar_t>(bytes); }

std::string BytesFromText(const std::wstring& text) { return caps::Latin1Bytes<wchar_t>(text); }

TForm1::TForm1(HINSTANCE instance, const std::filesystem::path& folder) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);  // fails harmlessly when a second window registers again

  // Takes files dropped from Explorer, as WM_DROPFILES (DragAcceptFiles sets no more than this
  // style, and it needs no OLE drop target).
  hwnd_ = ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, kWindowClass, kCaption,
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight,
                            nullptr, nullptr, instance, this);
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  if (dpi != kDesignDpi) {
    ::SetWindowPos(hwnd_, nullptr, Scale(kWindowLeft, dpi), Scale(kWindowTop, dpi), Scale(kWindowWidth, dpi),
                   Scale(kWindowHeight, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  CreateControls(dpi);
  // Nothing is on the screen yet to redraw.
  SetFont(dpi, FALSE);
  std::error_code ec;
  folders_.Open(folder.empty() ? std::filesystem::current_path(ec) : folder);
  HookControls();
  FormCreate();
}

TForm1::~TForm1() {
  if (::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
  if (SUCCEEDED(com_)) ::CoUninitialize();
}

void TForm1::Show(int show_command) {
  ::ShowWindow(hwnd_, show_command);
  ::UpdateWindow(hwnd_);
  ::SetFocus(folders_.hwnd());
}

bool TForm1::HandleKey(MSG& message) {
  const bool ctrl_alone =
      ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0 && ::GetKeyState(VK_SHIFT) >= 0;
  if (message.message == WM_KEYDOWN && message.wParam == 'S' && ctrl_alone) {
    Button_saveClick();
    return true;
  }
  return ::IsDialogMessageW(hwnd_, &message) != 0;
}

HWND TForm1::Control(ControlId id) const {
  if (id == kWindow) return hwnd_;
  return controls_[id - kDirectoryListBox1];
}

void TForm1::CreateControls(UINT dpi) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE));
  for (const ControlSpec& spec : kControls) {
    const wchar_t* window_class = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    const caps::layout::Control& design = *spec.design;
    switch (design.kind) {
      case Kind::kList:
        window_class = L"LISTBOX";
        style |= WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Kind::kGroup:
        // The group holds its controls, so Tab walks into it in order.
        style |= BS_GROUPBOX | WS_CLIPCHILDREN;
        ex_style = WS_EX_CONTROLPARENT;
        break;
      case Kind::kLabel:
        window_class = L"STATIC";
        style |= SS_CENTER | SS_NOPREFIX;
        break;
      case Kind::kEdit:
        window_class = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Kind::kButton:
        // Plain push buttons: none is the default or cancel button.
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
    }
    const HWND control =
        ::CreateWindowExW(ex_style, window_class, TextFromBytes(std::string(design.text)).c_str(), style,
                          Scale(design.left, dpi), Scale(design.top, dpi), Scale(design.width, dpi),
                          Scale(design.height, dpi), Control(spec.parent),
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
    controls_[spec.id - kDirectoryListBox1] = control;
    // A value shows whole and takes typing however long, so a save never writes one cut short.
    if (design.kind == Kind::kEdit) ::SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
  }
  folders_.Attach(Control(kDirectoryListBox1), [this] { NameForAccessibility(); });
}

// Under Wine every message through a comctl32 subclass asks the server for the window's
// subclass list, so the controls are hooked only once they are made, filled and given the font.
void TForm1::HookControls() {
  for (const ControlSpec& spec : kControls) {
    if (spec.design->kind == Kind::kGroup) ::SetWindowSubclass(Control(spec.id), GroupBoxProc, 1, 0);
  }
  folders_.TakeKeys();
  // The edits have no other hook: replacing their procedure costs nothing per message.
  for (const caps::CapFieldNames& names : caps::kCapFieldNames) {
    if (named_) break;
    edit_procedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(Edit(names.field), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditAskedForObject)));
  }
}

LRESULT CALLBACK TForm1::EditAskedForObject(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETOBJECT) {
    const HWND window = ::GetAncestor(edit, GA_ROOT);
    if (auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
      form->NameForAccessibility();
    }
  }
  return ::CallWindowProcW(edit_procedure, edit, message, wparam, lparam);
}

void TForm1::Layout(UINT dpi) {
  for (const ControlSpec& spec : kControls) {
    const caps::layout::Control& design = *spec.design;
    ::SetWindowPos(Control(spec.id), nullptr, Scale(design.left, dpi), Scale(design.top, dpi), Scale(design.width, dpi),
                   Scale(design.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetFont(dpi, TRUE);
}

void TForm1::SetFont(UINT dpi, BOOL redraw) {
  UniqueFont font(MakeFont(dpi));
  // The controls only borrow the font: give them the new one before the old one goes.
  for (const ControlSpec& spec : kControls) {
    ::SendMessageW(Control(spec.id), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), redraw);
  }
  font_ = std::move(font);
  folders_.SetDpi(dpi);
}

void TForm1::NameForAccessibility() {
  if (named_) return;
  named_ = true;
  for (const caps::CapFieldNames& names : caps::kCapFieldNames) {
    const HWND edit = Edit(names.field);
    // Only a procedure still ours goes back; one hooked over it keeps calling through ours.
    if (::GetWindowLongPtrW(edit, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(EditAskedForObject)) {
      ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_procedure));
    }
  }
  if (com_ == E_FAIL) com_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccPropServices* services = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services)))) {
    return;  // no accessibility service: nothing to tell it
  }
  for (const ControlSpec& spec : kControls) {
    if (const std::string_view accessible_name = caps::layout::AccessibleNameOf(*spec.design); !accessible_name.empty()) {
      const std::wstring name = TextFromBytes(std::string(accessible_name));
      services->SetHwndPropStr(Control(spec.id), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                               name.c_str());
    }
  }
  for (const caps::CapFieldNames& names : caps::kCapFieldNames) {
    const std::wstring name = TextFromBytes(std::string(names.accessible_name));
    services->SetHwndPropStr(Edit(names.field), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                             name.c_str());
  }
  services->Release();
}

void TForm1::FormCreate() { state_ = std::make_unique<caps::CapState>(); }

void TForm1::Button_exitClick() { ::DestroyWindow(hwnd_); }

void TForm1::Button_loadClick() {
  ShowMessage(caps::MessageText(caps::LoadOpened(*state_, *this, folders_.directory(), folders_.selected())));
  ShowLoadedMod();
}

void TForm1::Button_saveClick() { ShowMessage(caps::MessageText(caps::SaveNamingFolder(*state_, *this, folders_.directory()))); }

void TForm1::ShowLoadedMod() {
  // Captions and reasons are UTF-8.
  ::SetWindowTextW(hwnd_, WideFromUtf8(caps::WindowCaption(*state_)).c_str());
  SetDescription(hwnd_, caps::LoadedMod(*state_).native());
}

void TForm1::SetDescription(HWND control, const std::wstring& text) {
  if (com_ == E_FAIL) com_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccPropServices* services = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services)))) {
    return;  // no accessibility service: nothing to tell it
  }
  MSAAPROPID description = PROPID_ACC_DESCRIPTION;
  if (text.empty()) {
    services->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &description, 1);
  } else {
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, description, text.c_str());
  }
  services->Release();
}

void TForm1::FormDropFiles(HDROP drop) {
  const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
  std::wstring path(length + 1, L'\0');
  path.resize(::DragQueryFileW(drop, 0, path.data(), length + 1));
  ::DragFinish(drop);
  if (const auto folder = caps::FolderToOpen(path)) folders_.Open(*folder);
}

HWND TForm1::Edit(caps::CapField field) const {
  switch (field) {
    case caps::CapField::kPlanetCap: return Control(kPlanetCap);
    case caps::CapField::kEmpireSpace: return Control(kEmpireSpace);
    case caps::CapField::kRebelSpace: return Control(kRebelSpace);
    case caps::CapField::kUnderworldSpace: return Control(kUnderworldSpace);
    case caps::CapField::kOthersSpace: return Control(kOthersSpace);
    case caps::CapField::kEmpireGround: return Control(kEmpireGround);
    case caps::CapField::kRebelGround: return Control(kRebelGround);
    case caps::CapField::kUnderworldGround: return Control(kUnderworldGround);
  }
  return Control(kPlanetCap);
}

std::string TForm1::GetText(caps::CapField field) const {
  const HWND edit = Edit(field);
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  return BytesFromText(text);
}

void TForm1::SetText(caps::CapField field, const std::string& text) {
  ::SetWindowTextW(Edit(field), TextFromBytes(text).c_str());
}

bool TForm1::IsEnabled(caps::CapField field) const { return ::IsWindowEnabled(Edit(field)) != 0; }

void TForm1::SetEnabled(caps::CapField field, bool enabled) {
  ::EnableWindow(Edit(field), enabled ? TRUE : FALSE);
  Describe(field);
}

void TForm1::SetNote(caps::CapField field, const std::string& text) {
  note_texts_[static_cast<std::size_t>(field)] = WideFromUtf8(text);  // notes are UTF-8
  Describe(field);
}

std::wstring TForm1::ToolTipOf(HWND control) const {
  if (!notes_) return {};
  wchar_t text[1024] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text;
  ::SendMessageW(notes_, TTM_GETTEXTW, std::size(text), reinterpret_cast<LPARAM>(&tool));
  return text;
}

void TForm1::Describe(caps::CapField field) {
  const std::wstring text = IsEnabled(field) ? note_texts_[static_cast<std::size_t>(field)]
                                             : WideFromUtf8(caps::DisabledNote(*state_, field));
  // An edit that never had a description needs no accessibility service to keep having none.
  if (!text.empty() || notes_) SetDescription(Edit(field), text);
  if (!notes_ && text.empty()) return;
  if (!notes_) {
    notes_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, nullptr, nullptr);
  }
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(Edit(field));
  tool.lpszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(notes_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (!text.empty()) ::SendMessageW(notes_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::ShowMessage(const std::string& text) {
  if (text.empty()) return;
  center_hook = ::SetWindowsHookExW(WH_CBT, CenterMessageBox, nullptr, ::GetCurrentThreadId());
  // Messages are UTF-8 (a reason may name a file in any letters); field texts are bytes.
  ::MessageBoxW(hwnd_, WideFromUtf8(text).c_str(), kTitle, MB_OK | MB_APPLMODAL);
  if (center_hook) {
    ::UnhookWindowsHookEx(center_hook);
    center_hook = nullptr;
  }
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return form ? form->HandleMessage(message, wparam, lparam) : ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kButtonLoad: Button_loadClick(); return 0;
        case kButtonSave: Button_saveClick(); return 0;
        case kButtonExit: Button_exitClick(); return 0;
        case IDOK:
          // Enter where no button is the default one: the dialog manager asks for IDOK, and the
          // focused button is pressed, as Space presses it.
          for (const ControlId id : {kButtonLoad, kButtonSave, kButtonExit}) {
            if (::GetFocus() == Control(id)) ::SendMessageW(Control(id), BM_CLICK, 0, 0);
          }
          return 0;
        case kDirectoryListBox1:
          if (HIWORD(wparam) == LBN_DBLCLK) folders_.OpenSelected();
          return 0;
        default: break;
      }
      break;
    case WM_DROPFILES:
      FormDropFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_MEASUREITEM:
      // Arrives while the list is created; SetDpi sets the real height right after.
      reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = kListItemHeight;
      return TRUE;
    case WM_DRAWITEM:
      if (wparam == kDirectoryListBox1) {
        folders_.Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_GETOBJECT:
      NameForAccessibility();
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout(HIWORD(wparam));
      return 0;
    }
    case WM_CLOSE:
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace win32
