// A file's bytes in memory: from the heap or straight from the system, by size.
#include "caps/file_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CAPS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAPS_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef CAPS_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace caps {

namespace {

#ifdef CAPS_ADDRESS_SANITIZER
// Under AddressSanitizer every buffer comes from the heap, which it watches, and once Resize
// says how many bytes it holds, the room past them is poisoned: a loop that reads past a
// file's last byte stops the test there. Room only reserved stays the caller's to use.
constexpr std::size_t kFromSystem = std::numeric_limits<std::size_t>::max();

void MarkUsed(const char* data, std::size_t size, std::size_t capacity) {
  if (data == nullptr) return;
  ASAN_UNPOISON_MEMORY_REGION(data, size);
  ASAN_POISON_MEMORY_REGION(data + size, capacity - size);
}
#else
// Smaller buffers come from the heap: the system's memory comes in whole pages and a call.
constexpr std::size_t kFromSystem = 256 << 10;

void MarkUsed(const char*, std::size_t, std::size_t) {}
#endif

}  // namespace

FileBytes::FileBytes(std::string_view bytes) { Append(bytes); }

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void FileBytes::Free() {
  if (data_ == nullptr) return;
  MarkUsed(data_, capacity_, capacity_);
  if (capacity_ >= kFromSystem) {
    detail::GiveBackMemory(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void FileBytes::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::size_t taken = capacity;
  char* data = nullptr;
  if (capacity >= kFromSystem) {
    data = detail::TakeMemory(capacity, taken);
  } else {
    data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr) throw std::bad_alloc();
  }
  if (size_ > 0) std::memcpy(data, data_, size_);
  const std::size_t size = size_;
  Free();
  data_ = data;
  size_ = size;
  capacity_ = taken;
}

void FileBytes::Resize(std::size_t size) {
  // Growing by half at least, so a file read in many appends is copied a few times only.
  if (size > capacity_) Reserve(std::max(size, capacity_ + capacity_ / 2));
  size_ = size;
  MarkUsed(data_, size_, capacity_);
}

void FileBytes::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t at = size_;
  Resize(size_ + bytes.size());
  std::memcpy(data_ + at, bytes.data(), bytes.size());
}

}  // namespace caps
