// Ownership of a COM reference: given back by the one value that holds it.
#pragma once

#include <unknwn.h>

#include <memory>

namespace fontpulse::platform {

// A COM reference that Release gives back.
struct ComRelease {
  // (void): the count of references left is the object's business, not its owner's.
  void operator()(IUnknown* object) const { (void)object->Release(); }
};
template <typename T>
using ComRef = std::unique_ptr<T, ComRelease>;

}  // namespace fontpulse::platform
