// A folder for generated mods, made on a memory-backed file system where there is one (a save
// flushes every file it writes, which is slow on a disk) and removed with everything in it
// when the object goes. Used by the fuzz targets and the benchmark.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace caps::testing {

class ScratchFolder {
 public:
  // Below `base` when given, else below /dev/shm or the temporary folder.
  explicit ScratchFolder(const std::string& prefix, const char* base = nullptr) {
    namespace fs = std::filesystem;
    const fs::path under = base                      ? fs::path(base)
                           : fs::exists("/dev/shm") ? fs::path("/dev/shm")
                                                    : fs::temp_directory_path();
    path_ = under / (prefix + "-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace caps::testing
