// What a file held, in 24 bytes: its size and a 128-bit hash of its bytes, taken while they are
// read or written. A save compares it with the file on disk to see whether anyone changed it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace caps {

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t hash_low = 0;
  std::uint64_t hash_high = 0;

  bool operator==(const FileStamp&) const = default;
};

// Hashes bytes handed over in any number of pieces; the stamp does not depend on how they
// were cut.
class StampMaker {
 public:
  StampMaker();
  ~StampMaker();
  StampMaker(const StampMaker&) = delete;
  StampMaker& operator=(const StampMaker&) = delete;

  void Add(std::string_view bytes);
  FileStamp Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

}  // namespace caps
