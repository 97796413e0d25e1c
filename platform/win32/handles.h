#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <type_traits>
#include <utility>

namespace quelvar::win32 {

// The one owner of every kind of Windows handle. `Traits` says what an empty one holds, whether a
// value is a live one, and how it is given back. Ownership moves; a second owner of the same thing
// exists only where the traits can make one (a COM reference) and only through copy(), so nothing is
// shared by accident.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() noexcept : value_(Traits::empty()) {}
  explicit UniqueHandle(Value owned) noexcept : value_(owned) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  const Value& get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Traits::valid(value_); }

  // For out-parameters: gives back what is held first.
  Value* put() noexcept {
    reset();
    return &value_;
  }
  Value release() noexcept { return std::exchange(value_, Traits::empty()); }
  void reset(Value owned = Traits::empty()) noexcept {
    Value old = std::exchange(value_, owned);
    if (Traits::valid(old)) Traits::close(old);
  }
  // Gives back now and says whether that worked: closing a written file can report a write-back error.
  bool close() noexcept {
    if (!Traits::valid(value_)) return true;
    return Traits::close(release());
  }

  // Pointer-like handles (COM interfaces).
  Value operator->() const noexcept
    requires std::is_pointer_v<Value>
  {
    return value_;
  }
  void** put_void() noexcept
    requires std::is_pointer_v<Value>
  {
    return reinterpret_cast<void**>(put());
  }
  UniqueHandle copy() const noexcept
    requires requires(Value v) { Traits::duplicate(v); }
  {
    if (Traits::valid(value_)) Traits::duplicate(value_);
    return UniqueHandle(value_);
  }

 private:
  Value value_;
};

// A kernel object: files, events, processes. Both null and INVALID_HANDLE_VALUE mean none, as the
// functions that make them disagree on which they return.
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value empty() noexcept { return nullptr; }
  static bool valid(Value h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(Value h) noexcept { return CloseHandle(h) != 0; }
};

struct RegistryKeyTraits {
  using Value = HKEY;
  static Value empty() noexcept { return nullptr; }
  static bool valid(Value key) noexcept { return key != nullptr; }
  static bool close(Value key) noexcept { return RegCloseKey(key) == ERROR_SUCCESS; }
};

struct BstrTraits {
  using Value = BSTR;
  static Value empty() noexcept { return nullptr; }
  static bool valid(Value text) noexcept { return text != nullptr; }
  static bool close(Value text) noexcept {
    SysFreeString(text);
    return true;
  }
};

// A VARIANT owns what it holds by content, so moving one is copying its bytes and emptying the source.
struct VariantTraits {
  using Value = VARIANT;
  static Value empty() noexcept {
    VARIANT v;
    VariantInit(&v);
    return v;
  }
  static bool valid(const Value& v) noexcept { return V_VT(&v) != VT_EMPTY; }
  static bool close(Value v) noexcept { return SUCCEEDED(VariantClear(&v)); }
};

template <typename Interface>
struct ComTraits {
  using Value = Interface*;
  static Value empty() noexcept { return nullptr; }
  static bool valid(Value p) noexcept { return p != nullptr; }
  static bool close(Value p) noexcept {
    p->Release();
    return true;
  }
  static void duplicate(Value p) noexcept { p->AddRef(); }
};

// A handle from RegisterEventSourceW.
struct EventSourceTraits {
  using Value = HANDLE;
  static Value empty() noexcept { return nullptr; }
  static bool valid(Value h) noexcept { return h != nullptr; }
  static bool close(Value h) noexcept { return DeregisterEventSource(h) != 0; }
};

using Handle = UniqueHandle<KernelHandleTraits>;
using Hkey = UniqueHandle<RegistryKeyTraits>;
using Bstr = UniqueHandle<BstrTraits>;
using Variant = UniqueHandle<VariantTraits>;
template <typename Interface>
using ComPtr = UniqueHandle<ComTraits<Interface>>;
using EventSource = UniqueHandle<EventSourceTraits>;

}  // namespace quelvar::win32
