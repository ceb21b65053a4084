// The real Win32 window, driven through window messages in this process under Wine: layout at
// 96 and 144 dpi, tab order, load and save through the buttons with every message box read and
// closed, the folder list, and the program file itself.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/memory_fields.h"
#include "caps/outcome.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/tests/windows_files.h"
#include "win32/command_line.h"
#include "win32/musterly_u.h"
#include "win32/utf16.h"

namespace win32 {
namespace {

namespace fs = std::filesystem;
using caps::testing::CopyRaw;
using caps::testing::ReadRaw;
using caps::testing::RemovedRaw;
using caps::testing::WriteRaw;

// What one message box showed.
struct Box {
  std::wstring caption;
  std::wstring text;
  int buttons = 0;
  bool icon = false;
  bool centred = false;
};

std::vector<Box>* seen_boxes = nullptr;
HHOOK box_hook = nullptr;

BOOL CALLBACK CountChild(HWND child, LPARAM lparam) {
  auto* box = reinterpret_cast<Box*>(lparam);
  wchar_t window_class[32] = {};
  ::GetClassNameW(child, window_class, 32);
  const LONG style = ::GetWindowLongW(child, GWL_STYLE);
  // The box is not on the screen yet: a control's own visible flag says whether it will be.
  const bool shown = (style & WS_VISIBLE) != 0;
  if (lstrcmpiW(window_class, L"Button") == 0 && shown) ++box->buttons;
  if (lstrcmpiW(window_class, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON && shown &&
      ::SendMessageW(child, STM_GETICON, 0, 0) != 0) {
    box->icon = true;
  }
  return TRUE;
}

// Reads each message box as it opens and presses its OK.
LRESULT CALLBACK ReadBox(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && seen_boxes) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    wchar_t window_class[32] = {};
    ::GetClassNameW(window, window_class, 32);
    if (lstrcmpW(window_class, L"#32770") == 0) {
      Box box;
      wchar_t text[512] = {};
      ::GetWindowTextW(window, text, 512);
      box.caption = text;
      ::GetDlgItemTextW(window, 0xFFFF, text, 512);
      box.text = text;
      ::EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(&box));
      RECT rect{};
      ::GetWindowRect(window, &rect);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
      const RECT& work = monitor.rcWork;
      box.centred = std::abs((rect.left + rect.right) - (work.left + work.right)) <= 2 &&
                    std::abs((rect.top + rect.bottom) - (work.top + work.bottom)) <= 2;
      seen_boxes->push_back(box);
      ::PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
  }
  return ::CallNextHookEx(box_hook, code, wparam, lparam);
}

// Runs `action`, answering every message box it shows; returns what they showed.
std::vector<Box> Messages(const std::function<void()>& action) {
  std::vector<Box> boxes;
  seen_boxes = &boxes;
  box_hook = ::SetWindowsHookExW(WH_CBT, ReadBox, nullptr, ::GetCurrentThreadId());
  action();
  ::UnhookWindowsHookEx(box_hook);
  seen_boxes = nullptr;
  return boxes;
}

// The boxes' texts, each without the reason under its message unless `whole`.
std::vector<std::wstring> Texts(const std::vector<Box>& boxes, bool whole = false) {
  std::vector<std::wstring> texts;
  for (const Box& box : boxes) {
    EXPECT_EQ(box.caption, L"Musterly for Vek Qarn");
    EXPECT_EQ(box.buttons, 1);
    EXPECT_FALSE(box.icon);
    EXPECT_TRUE(box.centred);
    texts.push_back(whole ? box.text : box.text.substr(0, box.text.find(L'\n')));
  }
  return texts;
}

std::wstring Wide(const char* text) { return TextFromBytes(text); }

// The whole text a window shows for `outcome`: the core's, as UTF-16.
std::vector<std::wstring> Shown(const caps::Outcome& outcome) { return {WideFromUtf8(caps::MessageText(outcome))}; }

// What the core returns for a load of the folder the list has open, with its selection: run
// again on a fresh state, as a failed load changes nothing on the disk.
caps::Outcome LoadOf(TForm1& form) {
  caps::CapState state;
  caps::MemoryFields fields;
  return caps::LoadOpened(state, fields, form.DirectoryListBox1().directory(), form.DirectoryListBox1().selected());
}

// A save of `mod` while the list has `opened` open, as the core reports it.
caps::Outcome SavedInto(const fs::path& mod, const fs::path& opened) {
  return {caps::Outcome::Kind::kSaved, caps::Outcome::Message::kSaved, caps::reason::SavedInto(mod, opened), {mod}};
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A control's place within its parent's client area.
RECT PlaceInParent(HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void Click(HWND button) { ::SendMessageW(button, BM_CLICK, 0, 0); }

void Type(HWND edit, const wchar_t* text) { ::SetWindowTextW(edit, text); }

// Takes the WM_QUIT that closing the window posts, so later message boxes are not cut short.
void DrainQuit() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("musterly-win32-") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    DrainQuit();
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(root_, ec);
    ::CoUninitialize();
  }
  fs::path CopySample(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(MUSTERLY_SAMPLE_MOD, to, fs::copy_options::recursive);
    return to;
  }
  fs::path root_;
};

TEST_F(Win32WindowTest, LayoutAt96And144Dpi) {
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_EQ(WindowText(form.hwnd()), L"Qarn musterly");
  RECT outer{};
  ::GetWindowRect(form.hwnd(), &outer);
  EXPECT_EQ(outer.left, 192);
  EXPECT_EQ(outer.top, 114);
  EXPECT_EQ(outer.right - outer.left, 289);
  EXPECT_EQ(outer.bottom - outer.top, 330);
  EXPECT_EQ(::GetClassLongPtrW(form.hwnd(), GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));

  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    if (dpi != 96) {
      RECT suggested{192 * 3 / 2, 114 * 3 / 2, (192 + 289) * 3 / 2, (114 + 330) * 3 / 2};
      ::SendMessageW(form.hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      ::GetWindowRect(form.hwnd(), &outer);
      EXPECT_EQ(outer.right - outer.left, 289 * 3 / 2);
    }
    for (const ControlSpec& spec : kControls) {
      const caps::layout::Control& design = *spec.design;
      SCOPED_TRACE(design.name);
      const HWND control = form.Control(spec.id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(::GetParent(control), form.Control(spec.parent));
      const RECT place = PlaceInParent(control);
      EXPECT_EQ(place.left, MulDiv(design.left, dpi, 96));
      EXPECT_EQ(place.top, MulDiv(design.top, dpi, 96));
      EXPECT_EQ(place.right - place.left, MulDiv(design.width, dpi, 96));
      EXPECT_EQ(place.bottom - place.top, MulDiv(design.height, dpi, 96));
      const LONG style = ::GetWindowLongW(control, GWL_STYLE);
      if (design.kind != Kind::kList) {
        EXPECT_EQ(WindowText(control), TextFromBytes(std::string(design.text)));
      }
      if (design.kind == Kind::kLabel) {
        EXPECT_EQ(style & SS_TYPEMASK, SS_CENTER);
      }
      if (design.kind == Kind::kButton) {
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
      }
      EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), form.font());
    }
    LOGFONTW font{};
    ::GetObjectW(form.font(), sizeof font, &font);
    // "MS Sans Serif" at 8 points where it is installed, else the system's dialog font: either
    // way about 11 pixels high at 96 dpi, and scaled with the monitor.
    EXPECT_NEAR(-font.lfHeight, MulDiv(11, dpi, 96), 1);
    EXPECT_EQ(::SendMessageW(form.Control(kDirectoryListBox1), LB_GETITEMHEIGHT, 0, 0), MulDiv(16, dpi, 96));
  }
}

// Screen readers get each edit's name from the accessibility service: the core's name of the
// field whose edit it is, and the list's own name.
TEST_F(Win32WindowTest, AccessibleNames) {
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  int named = 0;
  for (const ControlSpec& spec : kControls) {
    const caps::layout::Control& design = *spec.design;
    std::wstring expected = TextFromBytes(std::string(caps::layout::AccessibleNameOf(design)));
    if (const auto field = caps::CapFieldNamed(design.name)) {
      expected = TextFromBytes(std::string(caps::NamesOf(*field).accessible_name));
    }
    if (expected.empty()) continue;
    ++named;
    SCOPED_TRACE(design.name);
    IAccessible* accessible = nullptr;
    ASSERT_EQ(::AccessibleObjectFromWindow(form.Control(spec.id), static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                           reinterpret_cast<void**>(&accessible)),
              S_OK);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT got = accessible->get_accName(self, &name);
    accessible->Release();
    if (got != S_OK || name == nullptr) GTEST_SKIP() << "this system's accessibility service gives no names";
    EXPECT_EQ(std::wstring(name), expected);
    ::SysFreeString(name);
  }
  EXPECT_EQ(named, 13);  // the list, the four groups by their captions and the eight edits
}

// What the accessibility service describes `control` as; nullopt where it gives no descriptions.
std::optional<std::wstring> AccessibleDescription(HWND control) {
  IAccessible* accessible = nullptr;
  if (::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&accessible)) != S_OK) {
    return std::nullopt;
  }
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR description = nullptr;
  const HRESULT got = accessible->get_accDescription(self, &description);
  accessible->Release();
  if (FAILED(got)) return std::nullopt;
  std::wstring text = description ? description : L"";
  ::SysFreeString(description);
  return text;
}

// The caption names the loaded mod, and only while one is loaded; a save names the folder it
// wrote, also when the list has moved on to another folder since the load.
TEST_F(Win32WindowTest, CaptionAndSavedMessageNameTheMod) {
  const fs::path mod = CopySample(root_ / "modA");
  const fs::path other = root_ / "modB";
  fs::create_directories(other);
  TForm1 form(::GetModuleHandleW(nullptr), mod);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_EQ(WindowText(form.hwnd()), L"Qarn musterly");
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  EXPECT_EQ(WindowText(form.hwnd()), L"modA - Qarn musterly");
  if (const auto description = AccessibleDescription(form.hwnd()); description && !description->empty()) {
    EXPECT_EQ(*description, mod.native());
  }

  form.DirectoryListBox1().Open(other);
  EXPECT_EQ(WindowText(form.hwnd()), L"modA - Qarn musterly");
  Type(form.Control(kPlanetCap), L"77");
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); }), true), Shown(SavedInto(mod, other)));
  EXPECT_NE(ReadBytes(mod / "data" / "xml" / "gameconstants.xml").find(">77<"), std::string::npos);
  form.DirectoryListBox1().Open(mod);
  Type(form.Control(kPlanetCap), L"78");
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); }), true), Shown(SavedInto(mod, mod)));

  form.DirectoryListBox1().Open(other);
  EXPECT_EQ(Messages([&] { Click(form.Control(kButtonLoad)); }).size(), 1u);
  EXPECT_EQ(WindowText(form.hwnd()), L"Qarn musterly");
}

// The opened folder is drawn in bold wherever the selection is; a load while another entry is
// selected says which folder it loaded.
TEST_F(Win32WindowTest, OpenedFolderIsDrawnApartFromTheSelection) {
  fs::create_directories(root_ / "list" / "Beta");
  TForm1 form(::GetModuleHandleW(nullptr), root_ / "list");
  form.Show(SW_SHOWNOACTIVATE);
  const HWND list = form.Control(kDirectoryListBox1);
  const int count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  const int row = count - 2;  // "list", then its one subfolder
  // The pixels an entry's drawing, not selected, puts on the list's background.
  auto ink = [&](int index) {
    RECT item{};
    ::SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    ::OffsetRect(&item, -item.left, -item.top);
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, item.right, item.bottom);
    ::ReleaseDC(nullptr, screen);
    const HGDIOBJ old_bitmap = ::SelectObject(memory, bitmap);
    const HGDIOBJ old_font = ::SelectObject(memory, form.font());
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_LISTBOX;
    draw.itemID = static_cast<UINT>(index);
    draw.itemAction = ODA_DRAWENTIRE;
    draw.hwndItem = list;
    draw.hDC = memory;
    draw.rcItem = item;
    form.DirectoryListBox1().Draw(draw);
    const COLORREF background = ::GetSysColor(COLOR_WINDOW);
    int pixels = 0;
    for (int x = 0; x < item.right; ++x) {
      for (int y = 0; y < item.bottom; ++y) pixels += ::GetPixel(memory, x, y) != background;
    }
    ::SelectObject(memory, old_font);
    ::SelectObject(memory, old_bitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    return pixels;
  };
  const int opened = ink(row);
  // Selecting the subfolder changes nothing of how "list" is drawn unselected.
  ::SendMessageW(list, LB_SETCURSEL, count - 1, 0);
  EXPECT_EQ(ink(row), opened);
  const std::vector<std::wstring> shown = Shown(LoadOf(form));
  EXPECT_NE(shown[0].find(L"\nThe folder loaded was \"" + (root_ / "list").native() + L"\""), std::wstring::npos);
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonLoad)); }), true), shown);
  // Opened one level down, "list" is the same entry on the same row, no longer bold.
  form.DirectoryListBox1().Open(root_ / "list" / "Beta");
  ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), count);
  EXPECT_LT(ink(row), opened);
}

// Enter on a focused button presses it, as the message loop passes keys through the dialog
// manager.
TEST_F(Win32WindowTest, EnterPressesTheFocusedButton) {
  const fs::path mod = CopySample(root_ / "sample");
  TForm1 form(::GetModuleHandleW(nullptr), mod);
  form.Show(SW_SHOW);
  auto press = [&](ControlId id) {
    const HWND button = form.Control(id);
    ::SetFocus(button);
    EXPECT_EQ(::GetFocus(), button);
    for (const UINT message : {WM_KEYDOWN, WM_KEYUP}) {
      MSG key{button, message, VK_RETURN, message == WM_KEYDOWN ? 0x001C0001 : 0xC01C0001, 0, {}};
      if (!form.HandleKey(key)) {
        ::TranslateMessage(&key);
        ::DispatchMessageW(&key);
      }
    }
  };
  Type(form.Control(kPlanetCap), L"99");
  EXPECT_TRUE(Messages([&] { press(kButtonLoad); }).empty());
  EXPECT_EQ(WindowText(form.Control(kPlanetCap)), L"12");
  EXPECT_EQ(Texts(Messages([&] { press(kButtonSave); })), std::vector<std::wstring>{Wide(caps::kSavedMessage)});
  EXPECT_TRUE(Messages([&] { press(kButtonExit); }).empty());
  EXPECT_FALSE(::IsWindow(form.hwnd()));
}

// A field whose cap the files lack says why it is greyed, in its tooltip and to screen readers.
TEST_F(Win32WindowTest, DisabledFieldSaysWhy) {
  const fs::path mod = CopySample(root_ / "no-planet-cap");
  const fs::path constants = mod / "data" / "xml" / "gameconstants.xml";
  std::string bytes = ReadBytes(constants);
  bytes.replace(bytes.find("Max_Ground_Forces_On_Planet"), 27, "Max_Ground_Forces_Elsewhere");
  bytes.replace(bytes.find("Max_Ground_Forces_On_Planet"), 27, "Max_Ground_Forces_Elsewhere");
  std::ofstream(constants, std::ios::binary) << bytes;
  TForm1 form(::GetModuleHandleW(nullptr), mod);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  const HWND planet = form.Control(kPlanetCap);
  EXPECT_FALSE(::IsWindowEnabled(planet));
  EXPECT_EQ(form.ToolTipOf(planet), L"The files have no planetary cap.");
  if (const auto description = AccessibleDescription(planet); description && !description->empty()) {
    EXPECT_EQ(*description, L"The files have no planetary cap.");
  }
  EXPECT_EQ(form.ToolTipOf(form.Control(kEmpireSpace)), L"");

  // Loaded again where the cap is there, the field has nothing left to explain.
  form.DirectoryListBox1().Open(CopySample(root_ / "whole"));
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  EXPECT_TRUE(::IsWindowEnabled(planet));
  EXPECT_EQ(form.ToolTipOf(planet), L"");
}

TEST_F(Win32WindowTest, TabOrder) {
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  form.Show(SW_SHOWNOACTIVATE);
  std::vector<int> order;
  HWND control = form.Control(kDirectoryListBox1);
  for (int i = 0; i < 12; ++i) {
    order.push_back(::GetDlgCtrlID(control));
    control = ::GetNextDlgTabItem(form.hwnd(), control, FALSE);
  }
  EXPECT_EQ(order, (std::vector<int>{kDirectoryListBox1, kEmpireSpace, kRebelSpace, kUnderworldSpace, kOthersSpace,
                                     kEmpireGround, kRebelGround, kUnderworldGround, kPlanetCap, kButtonLoad,
                                     kButtonSave, kButtonExit}));
  EXPECT_EQ(::GetDlgCtrlID(control), kDirectoryListBox1);  // and round again
}

TEST_F(Win32WindowTest, LoadAndSaveThroughTheButtons) {
  // A non-ASCII folder, as under C:\Users\Zoë\Mods.
  const fs::path mod = CopySample(root_ / L"Zo\u00eb" / L"Mods" / L"sample");
  const fs::path xml = mod / "data" / "xml";
  const std::string factions = ReadBytes(xml / "Factions.xml");
  // The list starts in the working directory.
  const fs::path before = fs::current_path();
  fs::current_path(mod);
  TForm1 form(::GetModuleHandleW(nullptr));
  fs::current_path(before);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_EQ(form.DirectoryListBox1().directory(), mod);

  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  EXPECT_EQ(WindowText(form.Control(kPlanetCap)), L"12");
  EXPECT_EQ(WindowText(form.Control(kEmpireSpace)), L"45");
  EXPECT_EQ(WindowText(form.Control(kRebelGround)), L" 16");

  Type(form.Control(kRebelSpace), L"4x");
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); })),
            std::vector<std::wstring>{Wide(caps::kEnterIntegersMessage)});
  EXPECT_EQ(ReadBytes(xml / "Factions.xml"), factions);

  // A read-only factions file: nothing written.
  ::SetFileAttributesW((xml / "Factions.xml").c_str(), FILE_ATTRIBUTE_READONLY);
  Type(form.Control(kRebelSpace), L"41");
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); })),
            std::vector<std::wstring>{Wide(caps::kSavingErrorMessage)});
  EXPECT_EQ(ReadBytes(xml / "Factions.xml"), factions);
  ::SetFileAttributesW((xml / "Factions.xml").c_str(), FILE_ATTRIBUTE_NORMAL);

  // The same save once it may write; the field's bytes go into the file as typed.
  Type(form.Control(kPlanetCap), L"$1F");
  const std::vector<Box> saved = Messages([&] { Click(form.Control(kButtonSave)); });
  EXPECT_EQ(Texts(saved), std::vector<std::wstring>{Wide(caps::kSavedMessage)});
  ASSERT_EQ(saved.size(), 1u);
  std::string expected = factions;
  expected.replace(expected.find(">40<"), 4, ">41<");
  EXPECT_EQ(ReadBytes(xml / "Factions.xml"), expected);
  EXPECT_NE(ReadBytes(xml / "gameconstants.xml").find(">$1F<"), std::string::npos);

  // A folder that is no mod folder: the window shows the core's text, letters and all.
  form.DirectoryListBox1().Open(root_);
  const std::vector<std::wstring> shown = Shown(LoadOf(form));
  EXPECT_NE(shown[0].find(root_.native() + L"\\data\\xml\\gameconstants.xml"), std::wstring::npos);
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonLoad)); }), true), shown);
}

// A value longer than an edit takes by default shows whole, so a save of another field writes
// it back as it was.
TEST_F(Win32WindowTest, LongValueShowsWhole) {
  const fs::path mod = CopySample(root_ / "long");
  const fs::path constants = mod / "data" / "xml" / "gameconstants.xml";
  std::string bytes = ReadBytes(constants);
  const std::string long_value = std::string(40000, '0') + "7";
  bytes.replace(bytes.find(">12<") + 1, 2, long_value);
  {
    std::ofstream out(constants, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  TForm1 form(::GetModuleHandleW(nullptr));
  form.DirectoryListBox1().Open(mod);
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  EXPECT_EQ(WindowText(form.Control(kPlanetCap)), TextFromBytes(long_value));
  EXPECT_GT(::SendMessageW(form.Control(kPlanetCap), EM_GETLIMITTEXT, 0, 0), 40001);
  Type(form.Control(kEmpireSpace), L"46");
  EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); })),
            std::vector<std::wstring>{Wide(caps::kSavedMessage)});
  EXPECT_NE(ReadBytes(constants).find(">" + long_value + "<"), std::string::npos);
}

TEST_F(Win32WindowTest, FieldTextsAreTheFilesBytes) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(BytesFromText(TextFromBytes(one)), one);
  }
  EXPECT_EQ(BytesFromText(L"\u20ac"), "?");
}

TEST_F(Win32WindowTest, FolderListOpensOnDoubleClickAndEnterOnly) {
  for (const wchar_t* sub : {L"list\\Beta", L"list\\alpha", L"list\\secret"}) fs::create_directories(root_ / sub);
  ::SetFileAttributesW((root_ / L"list\\secret").c_str(), FILE_ATTRIBUTE_HIDDEN);
  TForm1 form(::GetModuleHandleW(nullptr), root_ / "list");
  form.Show(SW_SHOWNOACTIVATE);
  const HWND list = form.Control(kDirectoryListBox1);
  const int count = static_cast<int>(::SendMessageW(list, LB_GETCOUNT, 0, 0));
  std::vector<std::wstring> names;
  for (int i = count - 3; i < count; ++i) {
    wchar_t name[MAX_PATH] = {};
    ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"alpha", L"Beta", L"secret"}));

  auto at_item = [&](int index) {
    RECT item{};
    ::SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    return MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  };
  const fs::path opened = form.DirectoryListBox1().directory();
  // A single click selects only.
  ::SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at_item(count - 2));
  ::SendMessageW(list, WM_LBUTTONUP, 0, at_item(count - 2));
  EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), count - 2);
  EXPECT_EQ(form.DirectoryListBox1().directory(), opened);
  // A double click opens.
  ::SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at_item(count - 2));
  ::SendMessageW(list, WM_LBUTTONUP, 0, at_item(count - 2));
  EXPECT_EQ(form.DirectoryListBox1().directory(), root_ / "list" / "Beta");
  // Enter opens the selected entry: "list", one level up.
  const LRESULT up = ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 2;
  ::SendMessageW(list, LB_SETCURSEL, up, 0);
  ::SendMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(form.DirectoryListBox1().directory(), root_ / "list");

  // A folder that cannot be read opens to an empty list of subfolders.
  form.DirectoryListBox1().Open(root_ / "gone");
  EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 1);
}

// Every drive is an entry at the top of the list: a mod on another drive than the one the window
// starts on is reached by double clicks alone, on its drive and on itself.
TEST_F(Win32WindowTest, DoubleClicksReachAModOnAnotherDrive) {
  const wchar_t* drive = _wgetenv(L"MUSTERLY_TEST_DRIVE");
  if (!drive) GTEST_SKIP() << "no second drive (MUSTERLY_TEST_DRIVE) to reach";
  const fs::path root = std::wstring(drive) + L"\\";
  ASSERT_NE(root_.root_path(), root);
  const fs::path mod = CopySample(root / "musterly-drive-mod");
  const RemovedRaw remove_mod(mod.native());
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  form.Show(SW_SHOWNOACTIVATE);
  const HWND list = form.Control(kDirectoryListBox1);
  // Scrolls the entry named `name` into view, as the user would, and double-clicks it.
  auto double_click = [&](const std::wstring& name) {
    const LRESULT index =
        ::SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
    ASSERT_NE(index, LB_ERR) << fs::path(name).string();
    ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    RECT item{};
    ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    for (const UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
      ::SendMessageW(list, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, at);
    }
  };
  double_click(root.native());
  EXPECT_EQ(form.DirectoryListBox1().directory(), root);
  double_click(mod.filename().native());
  EXPECT_EQ(form.DirectoryListBox1().directory(), mod);
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  EXPECT_EQ(WindowText(form.Control(kPlanetCap)), L"12");
  EXPECT_EQ(WindowText(form.hwnd()), L"musterly-drive-mod - Qarn musterly");
}

// Letters typed in quick succession select the entry they start, as in Explorer's lists; one
// letter typed again steps through the entries it starts. Typing opens nothing.
TEST_F(Win32WindowTest, TypedLettersSelectTheEntryTheyStart) {
  for (const wchar_t* sub : {L"list\\modA", L"list\\modB", L"list\\modR", L"list\\other"}) {
    fs::create_directories(root_ / sub);
  }
  TForm1 form(::GetModuleHandleW(nullptr), root_ / "list");
  form.Show(SW_SHOWNOACTIVATE);
  const HWND list = form.Control(kDirectoryListBox1);
  struct Row {
    const wchar_t* typed;
    const wchar_t* selected;
  };
  const Row rows[] = {
      {L"modR", L"modR"},
      {L"MODb", L"modB"},  // without regard to case
      {L"o", L"other"},
      {L"mm", L"modB"},    // "m" selects modA, "m" again the next
      {L"modX", L"modA"},  // no entry starts so: the selection stays on the last that did
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fs::path(row.typed).string());
    form.DirectoryListBox1().Open(root_ / "list");  // a new listing, a new search
    for (const wchar_t* letter = row.typed; *letter; ++letter) ::SendMessageW(list, WM_CHAR, *letter, 1);
    wchar_t name[MAX_PATH] = {};
    ::SendMessageW(list, LB_GETTEXT, ::SendMessageW(list, LB_GETCURSEL, 0, 0), reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, row.selected);
    EXPECT_EQ(form.DirectoryListBox1().directory(), root_ / "list");
  }
  // After a pause a letter starts a new search: "o" after "modX" is "other".
  ::Sleep(2 * ::GetDoubleClickTime() + 100);
  ::SendMessageW(list, WM_CHAR, L'o', 1);
  EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), ::SendMessageW(list, LB_GETCOUNT, 0, 0) - 1);
}

// Runs every message waiting for this thread through the window's keys as the program's loop
// does; stops at the loop's end.
void RunLoop(TForm1& form) {
  MSG message;
  for (int i = 0; i < 1000 && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (message.message == WM_QUIT) return;
    if (!form.HandleKey(message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

// Presses `key` in `control` with `modifier` (VK_MENU or VK_CONTROL) held, the key messages
// going through the program's loop.
void PressWith(TForm1& form, HWND control, WORD key, BYTE modifier) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[modifier] = keys[modifier == VK_MENU ? VK_LMENU : VK_LCONTROL] = 0x80;
  ::SetKeyboardState(keys);
  const bool alt = modifier == VK_MENU;
  const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  const LPARAM context = alt ? LPARAM{1} << 29 : 0;
  MSG down{control, static_cast<UINT>(alt ? WM_SYSKEYDOWN : WM_KEYDOWN), key, 1 | scan | context, ::GetTickCount(), {}};
  ::SetFocus(control);
  if (!form.HandleKey(down)) {
    ::TranslateMessage(&down);
    ::DispatchMessageW(&down);
  }
  RunLoop(form);
  keys[modifier] = keys[modifier == VK_MENU ? VK_LMENU : VK_LCONTROL] = 0;
  ::SetKeyboardState(keys);
}

// Each button's letter with Alt presses it from a field, Ctrl+S saves, and no Alt+letter types
// into the field.
TEST_F(Win32WindowTest, KeysPressTheButtons) {
  const fs::path mod = CopySample(root_ / "keys");
  const fs::path constants = mod / "data" / "xml" / "gameconstants.xml";
  TForm1 form(::GetModuleHandleW(nullptr), mod);
  form.Show(SW_SHOW);
  const HWND planet = form.Control(kPlanetCap);
  Type(planet, L"99");
  EXPECT_TRUE(Messages([&] { PressWith(form, planet, 'L', VK_MENU); }).empty());
  EXPECT_EQ(WindowText(planet), L"12");
  Type(planet, L"31");
  EXPECT_EQ(Texts(Messages([&] { PressWith(form, planet, 'S', VK_CONTROL); })),
            std::vector<std::wstring>{Wide(caps::kSavedMessage)});
  EXPECT_NE(ReadBytes(constants).find(">31<"), std::string::npos);
  Type(planet, L"32");
  EXPECT_EQ(Texts(Messages([&] { PressWith(form, planet, 'S', VK_MENU); })),
            std::vector<std::wstring>{Wide(caps::kSavedMessage)});
  EXPECT_NE(ReadBytes(constants).find(">32<"), std::string::npos);
  // A letter no button has does nothing, in the field too.
  for (const WORD key : {WORD{'X'}, WORD{'1'}}) EXPECT_TRUE(Messages([&] { PressWith(form, planet, key, VK_MENU); }).empty());
  EXPECT_EQ(WindowText(planet), L"32");
  EXPECT_TRUE(Messages([&] { PressWith(form, planet, 'C', VK_MENU); }).empty());
  EXPECT_FALSE(::IsWindow(form.hwnd()));
}

TEST_F(Win32WindowTest, CloseEndsAtOnceAndWritesNothing) {
  const fs::path mod = CopySample(root_ / "sample");
  const std::string constants = ReadBytes(mod / "data/xml/gameconstants.xml");
  TForm1 form(::GetModuleHandleW(nullptr), mod);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
  Type(form.Control(kPlanetCap), L"99");
  EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonExit)); }).empty());
  EXPECT_FALSE(::IsWindow(form.hwnd()));
  MSG quit;
  EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(ReadBytes(mod / "data/xml/gameconstants.xml"), constants);
}

// What Explorer hands over when files are dropped: a DROPFILES block with the paths.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const std::wstring& path : paths) list += path + L'\0';
  list += L'\0';
  const HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(drop + 1));
  ::GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST_F(Win32WindowTest, DropOpensAFolderOrTheFolderOfAFile) {
  const fs::path mod = CopySample(root_ / L"Zo\u00eb Mod");
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  form.Show(SW_SHOWNOACTIVATE);
  EXPECT_NE(::GetWindowLongW(form.hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
  auto drop = [&](const std::vector<std::wstring>& paths) {
    ::SendMessageW(form.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
    return form.DirectoryListBox1().directory();
  };
  EXPECT_EQ(drop({mod.native()}), mod);
  EXPECT_EQ(drop({(mod / "data" / "xml" / "Factions.xml").native()}), mod);
  // Only the first of several counts; a path that names nothing is ignored.
  EXPECT_EQ(drop({(mod / "data").native(), root_.native()}), mod / "data");
  EXPECT_EQ(drop({(mod / "gone").native()}), mod / "data");
  EXPECT_EQ(drop({}), mod / "data");
}

// A folder "mod." beside a folder "mod": Windows reads "mod." without the "\\?\" prefix as
// "mod". Opened from the command line (so also "Open with Musterly") and from the list, the
// window shows, loads and saves "mod." itself, and "mod" keeps its bytes; without "mod." the
// command line says the folder is not found, and why.
TEST_F(Win32WindowTest, FolderNamedWithATrailingDotIsTheOneLoadedAndSaved) {
  const fs::path sibling = CopySample(root_ / "mod");
  const std::string sibling_constants = ReadBytes(sibling / "data" / "xml" / "gameconstants.xml");
  const std::wstring dotted = L"\\\\?\\" + (root_ / "mod.").native();
  ASSERT_NO_FATAL_FAILURE(CopyRaw(sibling, dotted));
  const RemovedRaw remove_dotted(dotted);
  const std::wstring dotted_constants = dotted + L"\\data\\xml\\gameconstants.xml";
  // "mod." starts with a planetary cap of its own.
  std::string constants = ReadRaw(dotted_constants);
  constants.replace(constants.find(">12<"), 4, ">21<");
  ASSERT_TRUE(WriteRaw(dotted_constants, constants));

  auto load_and_save = [&](TForm1& form, const char* typed) {
    EXPECT_TRUE(Messages([&] { Click(form.Control(kButtonLoad)); }).empty());
    EXPECT_EQ(WindowText(form.Control(kPlanetCap)), L"21");
    Type(form.Control(kPlanetCap), Wide(typed).c_str());
    std::string tag(1, '>');
    tag.append(typed).push_back('<');
    EXPECT_EQ(Texts(Messages([&] { Click(form.Control(kButtonSave)); })),
              std::vector<std::wstring>{Wide(caps::kSavedMessage)});
    const std::string saved = ReadRaw(dotted_constants);
    EXPECT_NE(saved.find(tag), std::string::npos);
    EXPECT_EQ(ReadBytes(sibling / "data" / "xml" / "gameconstants.xml"), sibling_constants);
    // Back to where it started, for the next way in.
    std::string again = saved;
    if (const std::size_t at = again.find(tag); at != std::string::npos) again.replace(at, tag.size(), ">21<");
    EXPECT_TRUE(WriteRaw(dotted_constants, again));
  };
  auto shown = [](TForm1& form) {
    const HWND list = form.Control(kDirectoryListBox1);
    const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
    wchar_t name[MAX_PATH] = {};
    ::SendMessageW(list, LB_GETTEXT, selected, reinterpret_cast<LPARAM>(name));
    return std::wstring(name);
  };

  for (const std::wstring& argument : {(root_ / "mod.").native(), (root_ / "mod.").native() + L"\\", dotted,
                                       (root_ / "mod." / "data" / "xml" / "Factions.xml").native()}) {
    SCOPED_TRACE(fs::path(argument).string());
    const CommandLine parsed = ParseCommandLine({L"musterly.exe", argument});
    EXPECT_TRUE(parsed.message.empty());
    const bool names_file = argument.ends_with(L".xml");
    EXPECT_EQ(parsed.folder.native(), names_file ? dotted + L"\\data\\xml" : dotted);
    if (names_file) continue;
    TForm1 form(::GetModuleHandleW(nullptr), parsed.folder);
    form.Show(SW_SHOWNOACTIVATE);
    EXPECT_EQ(shown(form), L"mod.");
    load_and_save(form, "31");
  }

  // From the list: the parent's entry "mod." opened with Enter.
  TForm1 form(::GetModuleHandleW(nullptr), root_);
  form.Show(SW_SHOWNOACTIVATE);
  const HWND list = form.Control(kDirectoryListBox1);
  const LRESULT entry = ::SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(L"mod."));
  ASSERT_NE(entry, LB_ERR);
  ::SendMessageW(list, LB_SETCURSEL, entry, 0);
  ::SendMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(shown(form), L"mod.");
  EXPECT_EQ(form.DirectoryListBox1().directory().native(), dotted);
  load_and_save(form, "32");
  // A drop, too.
  form.DirectoryListBox1().Open(root_);
  ::SendMessageW(form.hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({(root_ / "mod.").native()})), 0);
  EXPECT_EQ(form.DirectoryListBox1().directory().native(), dotted);

  // "gone." beside "gone": not found, never the sibling.
  fs::create_directories(root_ / "gone");
  const CommandLine missing = ParseCommandLine({L"musterly.exe", (root_ / "gone.").native()});
  EXPECT_TRUE(missing.folder.empty());
  const std::wstring gone = (root_ / "gone.").native();
  std::wstring expected = L"Folder not found: ";
  expected.append(gone).append(L"\n\n\"").append(gone);
  expected.append(L"\" does not exist (a name ending in a dot or a blank is taken as it is written).");
  EXPECT_EQ(missing.message, expected);
}

TEST_F(Win32WindowTest, CommandLine) {
  const fs::path mod = CopySample(root_ / L"Zo\u00eb Mod");
  auto parse = [](std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), L"musterly.exe");
    return ParseCommandLine(arguments);
  };
  CommandLine none = parse({});
  EXPECT_TRUE(none.start_window);
  EXPECT_TRUE(none.folder.empty());
  EXPECT_TRUE(none.message.empty());
  EXPECT_EQ(parse({mod.native()}).folder, mod);
  // A data file names its mod.
  EXPECT_EQ(parse({(mod / "data" / "xml" / "Factions.xml").native()}).folder, mod);
  EXPECT_EQ(parse({mod.native(), L"C:\\"}).folder, mod);
  // Explorer's "Q:\" arrives as Q:" once CommandLineToArgvW has split it.
  const wchar_t* drive = _wgetenv(L"MUSTERLY_TEST_DRIVE");
  if (drive) {
    EXPECT_EQ(parse({std::wstring(drive) + L"\""}).folder, fs::path(std::wstring(drive) + L"\\"));
  }
  const CommandLine missing = parse({(mod / "gone").native()});
  EXPECT_TRUE(missing.start_window);
  EXPECT_TRUE(missing.folder.empty());
  std::wstring expected = L"Folder not found: ";
  expected.append((mod / "gone").native()).append(L"\n\n\"").append((mod / "gone").native()).append(L"\" does not exist.");
  EXPECT_EQ(missing.message, expected);
  for (const wchar_t* option : {L"--version", L"--help"}) {
    const CommandLine shown = parse({option});
    EXPECT_FALSE(shown.start_window);
    EXPECT_FALSE(shown.message.empty());
  }
  EXPECT_EQ(parse({L"--version"}).message, L"musterly 1.0.0.0");
}

// A command line naming only the program is read without shell32, as CommandLineToArgvW reads
// it; any other goes to CommandLineToArgvW.
TEST_F(Win32WindowTest, ProgramOnlyReadsAsTheShellDoes) {
  for (const wchar_t* line : {L"musterly.exe", L"musterly.exe \t ", L"\"C:\\Program Files\\musterly.exe\"",
                              L"\"C:\\a b\\musterly.exe\"  ", L"\"C:\\no closing quote", L"C:\\a\"b\\m.exe",
                              L"musterly.exe C:\\mod", L"\"C:\\a b\\m.exe\" \"C:\\mod\"", L"\"quoted\"after",
                              L"musterly.exe \"\"", L"\"\"", L" musterly.exe", L""}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
    int count = 0;
    LPWSTR* split = ::CommandLineToArgvW(line, &count);
    ASSERT_NE(split, nullptr);
    const std::optional<std::wstring> program = ProgramOnly(line);
    if (count == 1 && *line) {
      EXPECT_EQ(program, std::wstring(split[0]));
    } else {
      EXPECT_EQ(program, std::nullopt);
    }
    ::LocalFree(split);
  }
}

// The version resource of `exe`, empty (and the test failed) when it has none.
std::vector<char> VersionInfo(const fs::path& exe) {
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &handle);
  std::vector<char> info(size);
  if (size == 0 || !::GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) {
    ADD_FAILURE() << "no version resource";
    info.clear();
  }
  return info;
}

const VS_FIXEDFILEINFO* FixedVersion(const std::vector<char>& info) {
  void* fixed = nullptr;
  UINT length = 0;
  if (info.empty() || !::VerQueryValueW(info.data(), L"\\", &fixed, &length)) return nullptr;
  return static_cast<const VS_FIXEDFILEINFO*>(fixed);
}

// Both program files carry the version and a manifest that makes them long-path aware.
TEST_F(Win32WindowTest, ProgramsCarryVersionAndManifest) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const fs::path& exe : {fs::path(self).parent_path() / MUSTERLY_EXE, fs::path(MUSTERLY_CLI_EXE)}) {
    SCOPED_TRACE(exe.string());
    const std::vector<char> info = VersionInfo(exe);
    const VS_FIXEDFILEINFO* fixed = FixedVersion(info);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    const HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
                           ::SizeofResource(module, manifest));
    EXPECT_NE(text.find(">true</longPathAware>"), std::string::npos);
    ::FreeLibrary(module);
  }
}

// The program itself: started in a mod folder, closed through the title bar's close.
TEST_F(Win32WindowTest, ProgramStartsInItsFolderAndCloses) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path exe = fs::path(self).parent_path() / MUSTERLY_EXE;
  const fs::path mod = CopySample(root_ / "sample");

  std::vector<char> info = VersionInfo(exe);
  const VS_FIXEDFILEINFO* fixed = FixedVersion(info);
  ASSERT_NE(fixed, nullptr);
  UINT length = 0;
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  wchar_t* product = nullptr;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                               reinterpret_cast<void**>(&product), &length));
  EXPECT_EQ(std::wstring(product), L"Musterly for Vek Qarn");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + exe.native() + L"\"";
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, mod.c_str(),
                               &startup, &process));
  HWND window = nullptr;
  for (int wait = 0; wait < 200 && !window; ++wait) {
    ::Sleep(50);
    window = ::FindWindowW(L"MusterlyForm1", L"Qarn musterly");
  }
  ASSERT_NE(window, nullptr);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 0u);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace win32
