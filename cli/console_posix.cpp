// The console side of musterly-cli on POSIX systems: arguments are bytes and pass as they are.
#include "cli/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace musterly_cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void GuardStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the other way round, so reads from 0 and writes to 1 and 2 fail. Opens take the
    // lowest free number, which is `fd` when the numbers below it are open.
    const int placeholder = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (placeholder != -1 && placeholder != fd) ::close(placeholder);
  }
}

int CloseStandardOutputDescriptor() { return ::close(STDOUT_FILENO) == 0 ? 0 : errno; }

}  // namespace musterly_cli
