// musterly-cli's entry point: the arguments as UTF-8, then Run, then the check that standard
// output really took what was written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "cli/cli.h"
#include "cli/console.h"

namespace {

// `status`, or a failure when what was written to standard output did not all arrive: a script
// must not take a half-written list of caps for the whole. A reader that went away (`show |
// head -n 1`) is no error to report, as it wanted no more; where the system did not already
// end the program for it, it ends quietly.
int FinishStandardOutput(int status) {
  errno = 0;
  std::cout.flush();
  const int flush_error = errno;  // the first failure tells why; a retry may not
  const bool flushed = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  int error = flushed ? musterly_cli::CloseStandardOutputDescriptor() : flush_error != 0 ? flush_error : errno;
  if (error == EBADF && flushed) error = 0;  // nothing was pending, so nothing was lost
  if (flushed && error == 0) return status;
  if (error != EPIPE) {
    std::cerr << "musterly-cli: could not write the output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
  }
  return status == musterly_cli::kOk ? musterly_cli::kRefused : status;
}

}  // namespace

int main(int argc, char** argv) {
  // Errors are answered where they arise; this is only the last guard against one slipping
  // through, so the program never ends by abort.
  try {
    musterly_cli::GuardStandardDescriptors();
    const int status = musterly_cli::Run(musterly_cli::Utf8Arguments(argc, argv), std::cout, std::cerr);
    return FinishStandardOutput(status);
  } catch (const std::exception& error) {
    std::cerr << "musterly-cli: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "musterly-cli: an unexpected error\n";
  }
  return musterly_cli::kRefused;
}
