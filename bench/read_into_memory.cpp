// The floor under a load: reads a mod's three data files into memory as the load does (the
// same buffers, the same pieces) and does nothing else with them. The command-line benchmark
// runs it beside `musterly-cli show` and `cat`. Usage: read_into_memory FILE...
#include <cstdio>
#include <exception>
#include <vector>

#include "caps/file_io.h"

int main(int argc, char** argv) {
  try {
    std::vector<caps::FileBytes> kept;  // held to the end, as a load holds them
    for (int i = 1; i < argc; ++i) kept.push_back(caps::ReadFileBytes(argv[i], {}, [](const char*, std::size_t) {}));
    return kept.empty() ? 2 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "read_into_memory: %s\n", error.what());
    return 1;
  }
}
