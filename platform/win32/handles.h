#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

namespace quelvar::win32 {

// An owned COM interface pointer: released once, never copied by accident.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* owned) noexcept : p_(owned) {}
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For out-parameters: releases what is held first.
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  T* p_ = nullptr;
};

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR owned) noexcept : b_(owned) {}
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    std::swap(b_, other.b_);
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }

  BSTR get() const noexcept { return b_; }
  BSTR* put() noexcept {
    SysFreeString(std::exchange(b_, nullptr));
    return &b_;
  }
  BSTR release() noexcept { return std::exchange(b_, nullptr); }
  UINT length() const noexcept { return SysStringLen(b_); }

 private:
  BSTR b_ = nullptr;
};

// An owned VARIANT, cleared on destruction.
class Variant {
 public:
  Variant() noexcept { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }

  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* put() noexcept {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

// A kernel handle from CreateFileW and friends.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(HANDLE owned) noexcept : h_(owned) {}
  FileHandle(FileHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  HANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now and reports whether the close itself succeeded (a write-back error can show up here).
  bool close() noexcept {
    if (!*this) return true;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// An open registry key of our own (registration code), closed on every path.
class HkeyHandle {
 public:
  HkeyHandle() = default;
  HkeyHandle(HkeyHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  HkeyHandle(const HkeyHandle&) = delete;
  HkeyHandle& operator=(const HkeyHandle&) = delete;
  ~HkeyHandle() {
    if (h_) RegCloseKey(h_);
  }

  HKEY get() const noexcept { return h_; }
  HKEY* put() noexcept {
    if (h_) RegCloseKey(std::exchange(h_, nullptr));
    return &h_;
  }

 private:
  HKEY h_ = nullptr;
};

}  // namespace quelvar::win32
