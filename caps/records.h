// Many records kept in order, in memory taken as FileBytes takes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "caps/file_bytes.h"

namespace caps {

// A list that only grows at its end, by position like a vector, in chunks that never move: a
// mod of a hundred thousand factions needs a record each, and a vector's doubling would copy
// them and for a while hold them twice. The first chunks are small and on the heap; each next
// one doubles up to one large page (2 MB), taken from the system in one call rather than a page
// fault per 4 KB, which a fresh process pays dearly on a virtual machine.
template <typename T>
class Records {
 public:
  Records() = default;
  Records(const Records& other) { *this = other; }
  Records& operator=(const Records& other) {
    if (this != &other) {
      clear();
      for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
    }
    return *this;
  }
  Records(Records&& other) noexcept : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {
    other.chunks_.clear();
  }
  Records& operator=(Records&& other) noexcept {
    if (this != &other) {
      clear();
      chunks_ = std::move(other.chunks_);
      other.chunks_.clear();
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Records() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t index) { return *At(index); }
  const T& operator[](std::size_t index) const { return *At(index); }
  T& front() { return *At(0); }
  const T& front() const { return *At(0); }

  void push_back(T record) {
    if (chunks_.empty() || chunks_.back().count == chunks_.back().room) AddChunk();
    Chunk& chunk = chunks_.back();
    new (chunk.Items() + chunk.count) T(std::move(record));
    ++chunk.count;
    ++size_;
  }

  void clear() {
    for (Chunk& chunk : chunks_) std::destroy_n(chunk.Items(), chunk.count);
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kFirstRoom = 16;
  static constexpr std::size_t kLargestBytes = std::size_t{2} << 20;
  static_assert(alignof(T) <= alignof(std::max_align_t), "FileBytes memory is aligned for ordinary types only");

  struct Chunk {
    FileBytes memory;
    std::size_t first = 0;  // the position of its first record
    std::size_t count = 0;
    std::size_t room = 0;
    T* Items() { return std::launder(reinterpret_cast<T*>(memory.data())); }
  };

  void AddChunk() {
    std::size_t room = kFirstRoom;
    if (!chunks_.empty()) room = std::max<std::size_t>(1, std::min(chunks_.back().room * 2, kLargestBytes / sizeof(T)));
    Chunk chunk;
    chunk.memory.Reserve(room * sizeof(T));
    chunk.first = size_;
    chunk.room = room;
    chunks_.push_back(std::move(chunk));
  }

  T* At(std::size_t index) const {
    // The chunk whose first record is the last at or before `index`; few chunks, so few steps.
    auto chunk = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                                  [](std::size_t at, const Chunk& c) { return at < c.first; });
    Chunk& found = const_cast<Chunk&>(*std::prev(chunk));
    return found.Items() + (index - found.first);
  }

  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

}  // namespace caps
