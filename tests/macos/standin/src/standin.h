// The inside of the stand-in of CoreFoundation and CoreText: objects with counted references,
// and the run loop's own watches, shared by the files that implement the documented calls.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace standin {

enum class Kind { kString, kArray, kRunLoop, kTimer, kFileDescriptor, kSource, kCentre };

// Every object the stand-in hands out. An object whose last reference is released is finished
// (it releases what it holds) but its memory is kept, marked dead, so that any later use of it,
// a release included, is caught instead of reading freed memory. Constants and the objects of the
// Get functions are immortal: the caller holds no reference to them, and releasing one aborts.
struct Object {
  explicit Object(Kind k, bool immortal = false);
  virtual ~Object() = default;
  // Releases what this object holds, once its own last reference has gone.
  virtual void finish() {}

  std::uint32_t tag;
  Kind kind;
  bool immortal;
  long references = 1;
};

// Ends the process at once: the caller broke CoreFoundation's rules (or the test's setup is
// broken), and a real framework would crash or corrupt memory there.
[[noreturn]] void violated(const char* what);

// Writes a note on standard error, as CoreText does at times: the calls that a process makes first
// (the run loop, the centre, a timer, a descriptor, the family list) each write one, so that a
// monitor that silences standard error only after its first framework call shows it.
void noteOnStandardError(const char* call);

// The object behind `ref`, which must be alive and of `kind`; aborts otherwise.
Object& use(const void* ref, Kind kind);

template <typename T>
T& use(const void* ref, Kind kind) {
  return static_cast<T&>(use(ref, kind));
}

void retain(const void* ref);
void release(const void* ref);

// The objects alive now: made and not yet finished, constants included.
std::size_t liveObjects();

// A string of UTF-16 code units.
struct String : Object {
  explicit String(std::vector<UniChar> u, bool constant = false)
      : Object(Kind::kString, constant), units(std::move(u)) {}
  std::vector<UniChar> units;
};

// The code units of `text`, read as UTF-8 that may also carry a surrogate on its own (its
// three-byte form, as UTF-16 text with a lone surrogate converts): a test writes such names to
// the families file. A byte that starts no sequence becomes U+FFFD.
std::vector<UniChar> unitsFromUtf8(std::string_view text);

bool sameString(CFStringRef a, CFStringRef b);

// An array that holds one reference to each of its values.
struct Array : Object {
  explicit Array(std::vector<const void*> v) : Object(Kind::kArray), values(std::move(v)) {}
  void finish() override {
    for (const void* value : values) release(value);
  }
  std::vector<const void*> values;
};

// Calls `readable` from the run loop each time `fd` can be read. For the stand-in's own use (the
// distributed centre's socket); the backend watches descriptors through CFFileDescriptor.
void watchReadable(int fd, std::function<void()> readable);

}  // namespace standin
