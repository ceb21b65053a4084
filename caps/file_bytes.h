// A file's bytes in memory.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace caps {

// Bytes a read fills, in memory taken straight from the system: unlike a std::string's resize,
// nothing writes zeros over them before the read does (fresh pages come zeroed from the kernel,
// at no cost of ours). A large file goes into transparent huge pages (2 MB) where the system has
// them: a fresh process that reads a file of many megabytes into 4 KB pages pays a page fault
// per page, which costs more than the read itself; here it pays a few. Move only.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::string_view bytes);
  ~FileBytes() { Free(); }
  FileBytes(FileBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Never null, as a string's: an empty file's lines are found by the same pointer arithmetic.
  char* data() { return data_ != nullptr ? data_ : &none_; }
  const char* data() const { return data_ != nullptr ? data_ : &none_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: used as bytes everywhere

  // Room for `capacity` bytes; the first size() stay. Throws std::bad_alloc.
  void Reserve(std::size_t capacity);
  // Bytes past the old size, up to `size`, hold whatever the memory held: the caller fills them.
  void Resize(std::size_t size);
  void Append(std::string_view bytes);

 private:
  void Free();

  static inline char none_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

namespace detail {

// Memory for at least `size` bytes straight from the system, as FileBytes wants it; its real
// size in `capacity`. Throws std::bad_alloc. One implementation per platform.
char* TakeMemory(std::size_t size, std::size_t& capacity);
void GiveBackMemory(char* data, std::size_t capacity);

}  // namespace detail

}  // namespace caps
