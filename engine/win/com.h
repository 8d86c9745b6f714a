// Small COM helpers of the Windows engine: an owning pointer and handler objects made from lambdas
// (the SDK's WRL helpers do not build with mingw).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "webview2_abi.h"

namespace engine::win {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : m_p(other.m_p) { if (m_p) m_p->AddRef(); }
  // From a pointer to an implementation or a derived interface.
  template <class U>
  ComPtr(const ComPtr<U>& other) : m_p(other.get()) { if (m_p) m_p->AddRef(); }
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    std::swap(m_p, copy.m_p);
    return *this;
  }
  ~ComPtr() { Reset(); }
  // Takes over a reference the caller owns.
  static ComPtr Adopt(T* p) {
    ComPtr ptr;
    ptr.m_p = p;
    return ptr;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  T** Receive() {
    Reset();
    return &m_p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// A string the runtime allocated and the receiver frees.
inline std::wstring TakeString(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return copy;
}

// A COM object of one interface, counted from one reference (the creator's); deleted with the last.
template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> m_references{1};
};

template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : m_body(std::move(body)) {}
  // No C++ exception may unwind into the runtime's frames.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return m_body(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::function<HRESULT(Args...)> m_body;
};

template <class Interface, class Method>
struct HandlerFor;
template <class Interface, class... Args>
struct HandlerFor<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Type = Handler<Interface, Args...>;
};

// A new handler with one reference, which the caller hands over or releases.
template <class Interface, class Body>
ComPtr<Interface> MakeHandler(Body body) {
  using H = typename HandlerFor<Interface, decltype(&Interface::Invoke)>::Type;
  return ComPtr<Interface>::Adopt(new H(std::move(body)));
}

}  // namespace engine::win
