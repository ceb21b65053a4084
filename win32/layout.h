// The window as designed at 96 dpi: where each control sits, in which parent, with which text.
// The window scales this table to the monitor's resolution; nothing else holds a coordinate.
#pragma once

#include <windows.h>

namespace win32 {

enum ControlId : int {
  kWindow = 0,  // the main window itself, as a parent
  kDirectoryListBox1 = 100,
  kGroupBox1,
  kLabel1,
  kLabel2,
  kLabel3,
  kLabel4,
  kGroupBox2,
  kEmpireSpace,
  kRebelSpace,
  kUnderworldSpace,
  kOthersSpace,
  kGroupBox3,
  kEmpireGround,
  kRebelGround,
  kUnderworldGround,
  kGroupBox4,
  kPlanetCap,
  kButtonLoad,
  kButtonSave,
  kButtonExit,
};

enum class Kind { kList, kGroup, kLabel, kEdit, kButton };

struct ControlSpec {
  ControlId id;
  const wchar_t* name;  // the member name, for tests and accessibility tools
  Kind kind;
  ControlId parent;
  int left, top, width, height;
  const wchar_t* text;
  // For a control without a text of its own; the cap edits are named from the core's table.
  const wchar_t* accessible_name;
};

inline constexpr int kDesignDpi = 96;
inline constexpr int kWindowLeft = 192;
inline constexpr int kWindowTop = 114;
inline constexpr int kWindowWidth = 289;
inline constexpr int kWindowHeight = 330;
inline constexpr int kListItemHeight = 16;
inline constexpr int kListIndent = 7;  // per level of the folder chain
inline constexpr int kFontPoints = 8;
inline constexpr wchar_t kCaption[] = L"Qarn musterly";
inline constexpr wchar_t kTitle[] = L"Musterly for Vek Qarn";

// In creation order; within a parent, creation order is the tab order.
inline constexpr ControlSpec kControls[] = {
    {kDirectoryListBox1, L"DirectoryListBox1", Kind::kList, kWindow, 8, 8, 265, 81, L"", L"folders"},
    {kGroupBox1, L"GroupBox1", Kind::kGroup, kWindow, 8, 96, 265, 161, L"GroupBox1", nullptr},
    {kLabel1, L"Label1", Kind::kLabel, kGroupBox1, 104, 40, 32, 13, L"Empire", nullptr},
    {kLabel2, L"Label2", Kind::kLabel, kGroupBox1, 104, 64, 28, 13, L"Rebel", nullptr},
    {kLabel3, L"Label3", Kind::kLabel, kGroupBox1, 104, 88, 54, 13, L"Underworld", nullptr},
    {kLabel4, L"Label4", Kind::kLabel, kGroupBox1, 104, 112, 29, 13, L"others", nullptr},
    {kGroupBox2, L"GroupBox2", Kind::kGroup, kGroupBox1, 8, 24, 89, 113, L"space caps", nullptr},
    {kEmpireSpace, L"empire_space", Kind::kEdit, kGroupBox2, 24, 16, 41, 21, L"", nullptr},
    {kRebelSpace, L"rebel_space", Kind::kEdit, kGroupBox2, 24, 40, 41, 21, L"", nullptr},
    {kUnderworldSpace, L"underworld_space", Kind::kEdit, kGroupBox2, 24, 64, 41, 21, L"", nullptr},
    {kOthersSpace, L"others_space", Kind::kEdit, kGroupBox2, 24, 88, 41, 21, L"", nullptr},
    {kGroupBox3, L"GroupBox3", Kind::kGroup, kGroupBox1, 168, 24, 89, 89, L"ground caps", nullptr},
    {kEmpireGround, L"empire_ground", Kind::kEdit, kGroupBox3, 24, 16, 41, 21, L"", nullptr},
    {kRebelGround, L"rebel_ground", Kind::kEdit, kGroupBox3, 24, 40, 41, 21, L"", nullptr},
    {kUnderworldGround, L"underworld_ground", Kind::kEdit, kGroupBox3, 24, 64, 41, 21, L"", nullptr},
    {kGroupBox4, L"GroupBox4", Kind::kGroup, kGroupBox1, 168, 112, 89, 41, L"planetary cap", nullptr},
    {kPlanetCap, L"planet_cap", Kind::kEdit, kGroupBox4, 24, 16, 41, 21, L"", nullptr},
    {kButtonLoad, L"Button_load", Kind::kButton, kWindow, 8, 264, 89, 25, L"load", nullptr},
    {kButtonSave, L"Button_save", Kind::kButton, kWindow, 96, 264, 89, 25, L"save", nullptr},
    {kButtonExit, L"Button_exit", Kind::kButton, kWindow, 184, 264, 89, 25, L"close", nullptr},
};

// `value` at 96 dpi, at `dpi`.
inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

}  // namespace win32
