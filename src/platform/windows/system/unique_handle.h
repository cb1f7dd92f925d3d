// Ownership of a kernel object handle: closed by the one value that owns it.
#pragma once

#include <windows.h>

#include <utility>

namespace fontpulse::platform {

// A handle that CloseHandle closes. Both null and INVALID_HANDLE_VALUE mean "none", since Win32
// answers failure with one or the other depending on the call.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // (void): a close that fails leaves nothing to undo, and the handle is gone either way.
  void reset(HANDLE handle = nullptr) {
    if (*this) (void)::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace fontpulse::platform
