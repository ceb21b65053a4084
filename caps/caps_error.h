// The one exception type of the core. Its message is for the developer; its reason, when it
// has one, is the sentence the user sees under the fixed message (see reasons.h).
#pragma once

#include <stdexcept>
#include <string>

namespace caps {

class CapsError : public std::runtime_error {
 public:
  // What the save tells the user: most failures are a saving error, but bytes found changed
  // on disk are another program's work, which loading again brings in.
  enum class Kind { kFailure, kChangedOnDisk };

  explicit CapsError(const std::string& what, Kind kind = Kind::kFailure, std::string reason = {})
      : std::runtime_error(what), kind_(kind), reason_(std::move(reason)) {}
  // A failure with a reason for the user, which also serves as the developer's message.
  static CapsError Because(std::string reason, Kind kind = Kind::kFailure) {
    return CapsError(reason, kind, reason);
  }

  Kind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }

 private:
  Kind kind_;
  std::string reason_;
};

}  // namespace caps
