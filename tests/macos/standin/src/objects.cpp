// Objects with counted references, strict where a real framework would crash.
#include <CoreFoundation/CoreFoundation.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "standin.h"

namespace standin {
namespace {

constexpr std::uint32_t kAlive = 0xA11FE;
constexpr std::uint32_t kDead = 0xDEAD;

// Every object ever made, alive or dead: the dead are kept so that a use after the last release
// finds a dead tag rather than freed memory. Never destroyed, so that they stay reachable (and no
// leak checker counts them) until the process has ended.
std::unordered_set<const Object*>& everyObject() {
  static auto* objects = new std::unordered_set<const Object*>;
  return *objects;
}

std::size_t alive = 0;

}  // namespace

Object::Object(Kind k, bool i) : tag(kAlive), kind(k), immortal(i) {
  everyObject().insert(this);
  ++alive;
}

void violated(const char*) { std::abort(); }

void noteOnStandardError(const char* call) {
  const std::string note = std::string("stand-in note: ") + call + "\n";
  (void)::write(STDERR_FILENO, note.data(), note.size());  // a note that cannot be written is none
}

// Any object of the stand-in that is still alive.
Object& anyAlive(const void* ref) {
  const auto* object = static_cast<const Object*>(ref);
  if (ref == nullptr) violated("null object");
  if (everyObject().count(object) == 0) violated("not an object of the stand-in");
  if (object->tag != kAlive) violated("object used after its last release");
  return *const_cast<Object*>(object);
}

Object& use(const void* ref, Kind kind) {
  Object& object = anyAlive(ref);
  if (object.kind != kind) violated("object of another type");
  return object;
}

void retain(const void* ref) {
  Object& object = anyAlive(ref);
  if (!object.immortal) ++object.references;
}

void release(const void* ref) {
  Object& object = anyAlive(ref);
  if (object.immortal) violated("a constant, or an object of a Get function, released");
  if (--object.references > 0) return;
  object.tag = kDead;
  --alive;
  object.finish();
}

std::size_t liveObjects() { return alive; }

}  // namespace standin

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

void CFRelease(CFTypeRef cf) { standin::release(cf); }

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  return static_cast<CFIndex>(
      standin::use<standin::Array>(theArray, standin::Kind::kArray).values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  auto& array = standin::use<standin::Array>(theArray, standin::Kind::kArray);
  if (idx < 0 || static_cast<std::size_t>(idx) >= array.values.size())
    standin::violated("array index out of range");
  return array.values[static_cast<std::size_t>(idx)];
}

}  // extern "C"
