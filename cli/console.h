// What musterly-cli needs of its own process that differs by platform: the arguments as UTF-8
// and the standard descriptors.
#pragma once

#include <string>
#include <vector>

namespace musterly_cli {

// The arguments without the program name, as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Call first. A standard descriptor the caller left closed is taken by a placeholder that
// refuses writes, so no file the program opens can get its number and receive the output, and
// a write to it fails as a write to a closed descriptor should.
void GuardStandardDescriptors();

// Closes the descriptor under standard output, whose stream must have been flushed; 0, or the
// errno of a close that failed (a network file system may report a lost write only then).
int CloseStandardOutputDescriptor();

}  // namespace musterly_cli
