// The system calls of the file access, one table per platform: the code reaches a system call
// only through its entry, so a call that is not in the table cannot be made, and a test that
// walks the table reaches every call a save makes. Tests swap entries (a call that fails, a
// full disk, the process ending there, a write that takes less); the shipping program never
// does, and each call then costs one test of an empty function beside the call itself.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <utility>

namespace caps::calls {

// One entry as a test sees it, whatever the call's signature.
class Entry {
 public:
  // The system function's name, or its name and what it is used for where one function has
  // two entries ("open", "open new").
  const char* name() const { return name_; }
  // True for a call that may need room on the disk, and so fails once the disk is full.
  bool needs_room() const { return needs_room_; }
  // Tests only: from now on each call first asks `before`, which gives 0 to let the real
  // function run, or the error (errno on POSIX, a Win32 error code on Windows) the call then
  // fails with, without running, returning what the function returns on failure. Empty puts
  // the real function back. Replaces whatever was swapped in before.
  virtual void Intercept(std::function<int()> before) = 0;

 protected:
  constexpr Entry(const char* name, bool needs_room) : name_(name), needs_room_(needs_room) {}
  ~Entry() = default;

 private:
  const char* name_;
  bool needs_room_;
};

// Sets the calling thread's error as this platform's failed calls do (errno, SetLastError).
void SetError(int error);

template <typename Function>
class Call;

// An entry for a function returning R: `real` is the system's function, `failed` what it
// returns when it fails (the platform's error then saying why).
template <typename R, typename... Args>
class Call<R(Args...)> final : public Entry {
 public:
  using Function = R (*)(Args...);
  Call(const char* name, Function system_function, R failed, bool needs_room = false)
      : Entry(name, needs_room), real_(system_function), failed_(failed) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  R operator()(Args... args) const { return now_ ? now_(args...) : real_(args...); }

  // Tests only: `now` runs in the real function's place (which `real()` still reaches); empty
  // puts it back.
  void Swap(std::function<R(Args...)> now) { now_ = std::move(now); }
  Function real() const { return real_; }

  void Intercept(std::function<int()> before) override {
    if (!before) return Swap({});
    Swap([this, before = std::move(before)](Args... args) -> R {
      if (const int error = before()) {
        SetError(error);
        return failed_;
      }
      return real_(args...);
    });
  }

 private:
  Function real_;
  R failed_;
  std::function<R(Args...)> now_;
};

// This platform's entries, each once.
std::span<Entry* const> Table();

// How long a save waits for another save's lock, and a read for a file another program holds;
// tests shorten it.
inline std::chrono::milliseconds lock_wait{10'000};

}  // namespace caps::calls
