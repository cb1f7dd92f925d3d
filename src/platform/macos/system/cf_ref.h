// Ownership of a CoreFoundation object that this process holds a reference to.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace fontpulse::platform {

// Holds the one reference that a Create or Copy function gave (CoreFoundation's Create Rule) and
// releases it exactly once, when the holder goes. An object got by a Get function is borrowed and
// is never put in one. Null holds nothing.
template <typename Ref>
class CfRef {
 public:
  CfRef() = default;
  explicit CfRef(Ref ref) : ref_(ref) {}
  CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CfRef& operator=(CfRef&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  ~CfRef() { reset(); }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

  void reset() {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = nullptr;
  }

 private:
  Ref ref_ = nullptr;
};

}  // namespace fontpulse::platform
