// The narrow interface between the core and whatever shows the eight cap fields.
#pragma once

#include <array>
#include <string>

namespace caps {

enum class CapField {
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

// Field texts are raw bytes, exactly as they go into the files. The core never keeps a
// reference to the implementation beyond one call.
class CapFields {
 public:
  virtual ~CapFields() = default;
  virtual std::string GetText(CapField field) const = 0;
  virtual void SetText(CapField field, const std::string& text) = 0;
  virtual bool IsEnabled(CapField field) const = 0;
  virtual void SetEnabled(CapField field, bool enabled) = 0;
  // Shows one message and returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace caps
