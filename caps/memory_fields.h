// The eight fields, their enabled flags and notes, kept in memory: the fields of a front end
// without a window (the command-line program), and of the tests.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "caps/cap_fields.h"

namespace caps {

class MemoryFields : public CapFields {
 public:
  std::string GetText(CapField field) const override { return texts[Index(field)]; }
  void SetText(CapField field, const std::string& text) override { texts[Index(field)] = text; }
  bool IsEnabled(CapField field) const override { return enabled[Index(field)]; }
  void SetEnabled(CapField field, bool on) override { enabled[Index(field)] = on; }
  void SetNote(CapField field, const std::string& text) override { notes[Index(field)] = text; }

  std::string& operator[](CapField field) { return texts[Index(field)]; }
  // All eight texts in check order, for comparing whole rows of fields.
  std::vector<std::string> All() const { return {texts.begin(), texts.end()}; }

  std::array<std::string, 8> texts{};
  std::array<bool, 8> enabled{true, true, true, true, true, true, true, true};
  std::array<std::string, 8> notes{};

 private:
  static std::size_t Index(CapField field) { return static_cast<std::size_t>(field); }
};

}  // namespace caps
