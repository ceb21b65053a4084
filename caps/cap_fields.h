// The narrow interface between the core and whatever shows the eight cap fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace caps {

// One byte, as the save plans a cap of millions by its field.
enum class CapField : std::uint8_t {
  kPlanetCap,
  kEmpireSpace,
  kRebelSpace,
  kUnderworldSpace,
  kOthersSpace,
  kEmpireGround,
  kRebelGround,
  kUnderworldGround,
};

// In the order the save checks them.
inline constexpr std::array<CapField, 8> kAllCapFields = {
    CapField::kPlanetCap,    CapField::kEmpireSpace,  CapField::kRebelSpace,
    CapField::kUnderworldSpace, CapField::kOthersSpace, CapField::kEmpireGround,
    CapField::kRebelGround,  CapField::kUnderworldGround,
};

// What each field is called: `name` in code, as the windows' member and object names and on
// the command line; `accessible_name` as screen readers hear it and as messages name the field.
struct CapFieldNames {
  CapField field;
  std::string_view name;
  std::string_view accessible_name;
};

// In the order the save checks them, which is also the order of CapField.
inline constexpr std::array<CapFieldNames, 8> kCapFieldNames = {{
    {CapField::kPlanetCap, "planet_cap", "planetary cap"},
    {CapField::kEmpireSpace, "empire_space", "Empire space cap"},
    {CapField::kRebelSpace, "rebel_space", "Rebel space cap"},
    {CapField::kUnderworldSpace, "underworld_space", "Underworld space cap"},
    {CapField::kOthersSpace, "others_space", "others space cap"},
    {CapField::kEmpireGround, "empire_ground", "Empire ground cap"},
    {CapField::kRebelGround, "rebel_ground", "Rebel ground cap"},
    {CapField::kUnderworldGround, "underworld_ground", "Underworld ground cap"},
}};

constexpr const CapFieldNames& NamesOf(CapField field) {
  return kCapFieldNames[static_cast<std::size_t>(field)];
}

// The field whose `name` is `name` exactly; nullopt for any other text.
constexpr std::optional<CapField> CapFieldNamed(std::string_view name) {
  for (const CapFieldNames& names : kCapFieldNames) {
    if (names.name == name) return names.field;
  }
  return std::nullopt;
}

static_assert([] {
  for (std::size_t i = 0; i < kCapFieldNames.size(); ++i) {
    if (kCapFieldNames[i].field != kAllCapFields[i] || static_cast<std::size_t>(kAllCapFields[i]) != i) return false;
  }
  return true;
}(), "the name table, the check order and CapField must list the fields alike");

// Field texts are raw bytes, exactly as they go into the files. The core never keeps a
// reference to the implementation beyond one call.
class CapFields {
 public:
  virtual ~CapFields() = default;
  virtual std::string GetText(CapField field) const = 0;
  virtual void SetText(CapField field, const std::string& text) = 0;
  virtual bool IsEnabled(CapField field) const = 0;
  virtual void SetEnabled(CapField field, bool enabled) = 0;
  // A note on the field, UTF-8, for a window to show where the user looks for one (a tooltip);
  // empty for none. A front end without such a place leaves it out.
  virtual void SetNote(CapField /*field*/, const std::string& /*text*/) {}
  // How a reason names the field inside a sentence: the window's words by default; a front end
  // whose user knows the fields by other names (the command line's) gives those.
  virtual std::string NameOf(CapField field) const { return std::string("the ").append(NamesOf(field).accessible_name); }
};

}  // namespace caps
