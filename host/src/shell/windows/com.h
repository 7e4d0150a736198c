/*
 * Does the reference counting and freeing that COM calls leave to the caller. Out-parameters are
 * filled through put(), and the destructors of ComPtr and CoString give the result back.
 * make_handler wraps a function in a COM object whose first reference belongs to the returned
 * ComPtr. A caller can pass that temporary straight to an add_ method, because the runtime takes
 * its own reference for as long as the handler is registered.
 */
#pragma once

// The few COM pieces the window needs, by hand: mingw-w64 has no WRL.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace hub::win {

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Adopts the reference without AddRef; a pointer the caller does not own goes through borrowed()
  // instead.
  explicit ComPtr(T* owned) : p_(owned) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // Taking `other` by value serves copy and move alike. After the swap the old pointer sits in the
  // parameter and is released with it, so self-assignment does no harm.
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  // Takes a reference that the callee adds, as COM out-parameters do.
  static ComPtr borrowed(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Drops the held reference first, because the callee overwrites the slot without releasing what
  // was there.
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  // A failed QueryInterface leaves the result null, so callers test the pointer instead of an
  // HRESULT.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A WebView2 event or completion handler around a function. The interface's one Invoke
// gives the function's parameters.
template <class Interface, const IID& iid, class Invoke = decltype(&Interface::Invoke)>
class Handler;

// Matches the member pointer type of Invoke to unpack its parameters into Args, so a handler needs
// no signature spelled out.
template <class Interface, const IID& iid, class... Args>
class Handler<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after `delete this`.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> function_;
};

template <class Interface, const IID& iid, class Function>
ComPtr<Interface> make_handler(Function function) {
  return ComPtr<Interface>(new Handler<Interface, iid>(std::move(function)));
}

// Strings that WebView2 hands out with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { ::CoTaskMemFree(p_); }
  // Does not free an earlier string, so use one object per call.
  LPWSTR* put() { return &p_; }
  const wchar_t* get() const { return p_ ? p_ : L""; }
  bool empty() const { return p_ == nullptr || *p_ == L'\0'; }

 private:
  LPWSTR p_ = nullptr;
};

}  // namespace hub::win
