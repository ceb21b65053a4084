// musterly-cli: the caps of a mod read and set from the command line, over the same core as the
// window. Kept apart from main() so the tests run it in process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace musterly_cli {

inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;      // nothing written: not a mod folder, a bad value, a saving error
inline constexpr int kUsage = 2;        // nothing was read or written
inline constexpr int kPartlySaved = 3;  // some files were saved, then the save stopped

// `args` without the program name, as UTF-8. Writes results to `out` and the core's messages and
// usage errors to `err`; returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace musterly_cli
