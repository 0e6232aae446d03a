// Owners of what Windows hands out: each releases its object on every path. Move-only.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace launcher {

// An object of type T that is invalid at `invalid` and released with `release`.
template <typename T, T (*invalid)(), void (*release)(T)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, invalid())) {}
  Owned& operator=(Owned&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (valid()) release(value_);
  }
  bool valid() const { return value_ != invalid(); }
  explicit operator bool() const { return valid(); }
  T get() const { return value_; }

 private:
  T value_ = invalid();
};

namespace handles {
inline HANDLE null_handle() { return nullptr; }
inline HANDLE invalid_handle() { return INVALID_HANDLE_VALUE; }
inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void find_close(HANDLE h) { FindClose(h); }
inline HKEY null_key() { return nullptr; }
inline void close_key(HKEY k) { RegCloseKey(k); }
inline wchar_t* null_text() { return nullptr; }
inline void co_task_free(wchar_t* p) { CoTaskMemFree(p); }
inline void local_free(wchar_t* p) { LocalFree(p); }
}  // namespace handles

// A kernel object (process, mutex, token, event); null when invalid.
using Handle = Owned<HANDLE, handles::null_handle, handles::close_handle>;
// A file or pipe from CreateFileW; invalid at INVALID_HANDLE_VALUE.
using FileHandle = Owned<HANDLE, handles::invalid_handle, handles::close_handle>;
// A FindFirstFileExW search; invalid at INVALID_HANDLE_VALUE.
using FindHandle = Owned<HANDLE, handles::invalid_handle, handles::find_close>;
using RegKey = Owned<HKEY, handles::null_key, handles::close_key>;
// Texts Windows allocates for the caller.
using CoTaskText = Owned<wchar_t*, handles::null_text, handles::co_task_free>;
using LocalText = Owned<wchar_t*, handles::null_text, handles::local_free>;

// A COM interface pointer that releases its object when dropped. Move-only.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand out a new reference: drops the current one first.
  T** put() {
    if (p_) std::exchange(p_, nullptr)->Release();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace launcher
