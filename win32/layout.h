// The design table of the window, with the ids the Win32 window gives its controls. The window
// scales the table to the monitor's resolution; nothing else holds a coordinate.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

#include "caps/window_layout.h"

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

using caps::layout::Kind;

// A control of the core's design table, with the ids this window gives it and its parent.
struct ControlSpec {
  ControlId id;
  ControlId parent;
  const caps::layout::Control* design;
};

inline constexpr int kDesignDpi = caps::layout::kDesignDpi;
inline constexpr int kWindowLeft = caps::layout::kWindowLeft;
inline constexpr int kWindowTop = caps::layout::kWindowTop;
inline constexpr int kWindowWidth = caps::layout::kWindowWidth;
inline constexpr int kWindowHeight = caps::layout::kWindowHeight;
inline constexpr int kListItemHeight = caps::layout::kListItemHeight;
inline constexpr int kListIndent = caps::layout::kListIndent;
inline constexpr int kFontPoints = caps::layout::kFontPoints;
inline constexpr wchar_t kCaption[] = L"Qarn musterly";
inline constexpr wchar_t kTitle[] = L"Musterly for Vek Qarn";

// The ids follow the design table's order, so the table's order is the creation order.
inline constexpr std::size_t kControlCount = caps::layout::kControlCount;
static_assert(kControlCount == kButtonExit - kDirectoryListBox1 + 1, "one id for each control of the design");

constexpr ControlId IdAt(std::size_t index) { return static_cast<ControlId>(kDirectoryListBox1 + index); }

inline constexpr std::array<ControlSpec, kControlCount> kControls = [] {
  std::array<ControlSpec, kControlCount> specs{};
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const caps::layout::Control& design = caps::layout::kControls[i];
    specs[i] = {IdAt(i), design.parent.empty() ? kWindow : IdAt(caps::layout::IndexOf(design.parent)), &design};
  }
  return specs;
}();

static_assert(kControls[kEmpireSpace - kDirectoryListBox1].design->name == "empire_space" &&
                  kControls[kButtonExit - kDirectoryListBox1].design->name == "Button_exit",
              "the ids name the controls of the design table");
static_assert(caps::layout::kCaption == "Qarn musterly" && caps::layout::kTitle == "Musterly for Vek Qarn",
              "the wide caption and title are the design's");

// `value` at 96 dpi, at `dpi`.
inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

}  // namespace win32
