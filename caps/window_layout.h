// The window as designed at 96 dpi: where each control sits, in which parent, with which text.
// Both windows build their controls from this one table and their tests loop over it, so a
// coordinate lives nowhere else. Plain data: nothing here knows a toolkit.
#pragma once

#include <cstddef>
#include <string_view>

namespace caps::layout {

enum class Kind { kList, kGroup, kLabel, kEdit, kButton };

struct Control {
  std::string_view name;    // the member and object name, for code, tests and accessibility tools
  Kind kind;
  std::string_view parent;  // the name of the control it sits in; empty for the window itself
  int left, top, width, height;
  std::string_view text;  // "&" marks a button's letter, which Alt and it press
  // For a control without a text of its own; the cap edits are named from the cap field table.
  std::string_view accessible_name;
};

inline constexpr int kDesignDpi = 96;
inline constexpr int kWindowLeft = 192;
inline constexpr int kWindowTop = 114;
// The outer size, frame and caption included.
inline constexpr int kWindowWidth = 289;
inline constexpr int kWindowHeight = 330;
inline constexpr int kListItemHeight = 16;
inline constexpr int kListIndent = 7;  // per level of the folder chain
inline constexpr int kFontPoints = 8;
inline constexpr int kFontPixels = 11;  // 8 points at 96 dpi
inline constexpr std::string_view kFontFamily = "MS Sans Serif";
inline constexpr std::string_view kCaption = "Qarn musterly";
inline constexpr std::string_view kTitle = "Musterly for Vek Qarn";

// In creation order; within a parent, creation order is the tab order.
inline constexpr Control kControls[] = {
    {"DirectoryListBox1", Kind::kList, "", 8, 8, 265, 81, "", "folders"},
    {"GroupBox1", Kind::kGroup, "", 8, 96, 265, 161, "GroupBox1", ""},
    {"Label1", Kind::kLabel, "GroupBox1", 104, 40, 32, 13, "Empire", ""},
    {"Label2", Kind::kLabel, "GroupBox1", 104, 64, 28, 13, "Rebel", ""},
    {"Label3", Kind::kLabel, "GroupBox1", 104, 88, 54, 13, "Underworld", ""},
    {"Label4", Kind::kLabel, "GroupBox1", 104, 112, 29, 13, "others", ""},
    {"GroupBox2", Kind::kGroup, "GroupBox1", 8, 24, 89, 113, "space caps", ""},
    {"empire_space", Kind::kEdit, "GroupBox2", 24, 16, 41, 21, "", ""},
    {"rebel_space", Kind::kEdit, "GroupBox2", 24, 40, 41, 21, "", ""},
    {"underworld_space", Kind::kEdit, "GroupBox2", 24, 64, 41, 21, "", ""},
    {"others_space", Kind::kEdit, "GroupBox2", 24, 88, 41, 21, "", ""},
    {"GroupBox3", Kind::kGroup, "GroupBox1", 168, 24, 89, 89, "ground caps", ""},
    {"empire_ground", Kind::kEdit, "GroupBox3", 24, 16, 41, 21, "", ""},
    {"rebel_ground", Kind::kEdit, "GroupBox3", 24, 40, 41, 21, "", ""},
    {"underworld_ground", Kind::kEdit, "GroupBox3", 24, 64, 41, 21, "", ""},
    {"GroupBox4", Kind::kGroup, "GroupBox1", 168, 112, 89, 41, "planetary cap", ""},
    {"planet_cap", Kind::kEdit, "GroupBox4", 24, 16, 41, 21, "", ""},
    {"Button_load", Kind::kButton, "", 8, 264, 89, 25, "&load", ""},
    {"Button_save", Kind::kButton, "", 96, 264, 89, 25, "&save", ""},
    {"Button_exit", Kind::kButton, "", 184, 264, 89, 25, "&close", ""},
};

inline constexpr std::size_t kControlCount = std::size(kControls);

// The position of the control named `name` in kControls; kControlCount when there is none.
constexpr std::size_t IndexOf(std::string_view name) {
  for (std::size_t i = 0; i < kControlCount; ++i) {
    if (kControls[i].name == name) return i;
  }
  return kControlCount;
}

// What screen readers call `control`: a group its caption, as a sighted user reads it, the
// others their own accessible name (empty where the toolkit's own, or the cap field table's,
// does).
constexpr std::string_view AccessibleNameOf(const Control& control) {
  return control.kind == Kind::kGroup ? control.text : control.accessible_name;
}

static_assert([] {
  for (std::size_t i = 0; i < kControlCount; ++i) {
    // A parent is made before its children, so it exists when they are placed in it.
    if (!kControls[i].parent.empty() && IndexOf(kControls[i].parent) >= i) return false;
  }
  return true;
}(), "every parent stands in the table before its controls");

}  // namespace caps::layout
