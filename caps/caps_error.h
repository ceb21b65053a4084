// The one exception type of the core; its message is for the developer, never shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace caps {

class CapsError : public std::runtime_error {
 public:
  explicit CapsError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace caps
