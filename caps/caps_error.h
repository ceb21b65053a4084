// The one exception type of the core; its message is for the developer, never shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace caps {

class CapsError : public std::runtime_error {
 public:
  // What the save tells the user: most failures are a saving error, but bytes found changed
  // on disk are another program's work, which loading again brings in.
  enum class Kind { kFailure, kChangedOnDisk };

  explicit CapsError(const std::string& what, Kind kind = Kind::kFailure) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace caps
