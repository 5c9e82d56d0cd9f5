#ifndef NORV_COMMON_PTR_H
#define NORV_COMMON_PTR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/NorvAssert.h"

// Base of every object shared between threads or handed between components.
// The count is changed only with atomic read-modify-write operations; the
// thread whose decrement takes it from 1 to 0 deletes the object.
// Thread-safe: increment()/decrement() may race freely.
class Obj {
 public:
  Obj() : _copyCount(0) {}
  // A copy is a new object nobody holds yet.
  Obj(const Obj&) : _copyCount(0) {}
  Obj& operator=(const Obj&) { return *this; }
  virtual ~Obj() = default;

  void increment() {
    NORV_ASSERT_TEXT(_copyCount.load(std::memory_order_relaxed) >= 0,
                     "_copyCount >= 0");
    _copyCount.fetch_add(1, std::memory_order_relaxed);
  }

  void decrement() {
    NORV_ASSERT_TEXT(_copyCount.load(std::memory_order_relaxed) > 0,
                     "_copyCount > 0");
    if (_copyCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  int32_t copyCount() const { return _copyCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> _copyCount;
};

// Intrusive counted reference to a T derived from Obj. A Ptr value is used by
// one thread at a time; distinct Ptr values to the same object may be copied
// and destroyed concurrently. Dereferencing an empty Ptr aborts: code that may
// see one tests isNull() first.
template <class T>
class Ptr {
 public:
  Ptr() : _ptr(nullptr) {}
  Ptr(T* p) : _ptr(p) {  // NOLINT: implicit by design, like a raw pointer
    if (_ptr) _ptr->increment();
  }
  Ptr(const Ptr& o) : _ptr(o._ptr) {
    if (_ptr) _ptr->increment();
  }
  template <class U>
  Ptr(const Ptr<U>& o) : _ptr(o.get()) {  // NOLINT
    if (_ptr) _ptr->increment();
  }
  Ptr(Ptr&& o) noexcept : _ptr(o._ptr) { o._ptr = nullptr; }
  virtual ~Ptr() {
    if (_ptr) _ptr->decrement();
  }

  Ptr& operator=(const Ptr& o) { return assign(o._ptr); }
  template <class U>
  Ptr& operator=(const Ptr<U>& o) {
    return assign(o.get());
  }
  Ptr& operator=(T* p) { return assign(p); }
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      T* old = _ptr;
      _ptr = o._ptr;
      o._ptr = nullptr;
      if (old) old->decrement();
    }
    return *this;
  }

  T* operator->() const {
    NORV_ASSERT(_ptr != 0);
    return _ptr;
  }
  T& operator*() const {
    NORV_ASSERT(_ptr != 0);
    return *_ptr;
  }
  operator T*() const {  // NOLINT
    NORV_ASSERT(_ptr != 0);
    return _ptr;
  }

  bool isNull() const { return _ptr == nullptr; }
  // The raw pointer without the null check, for identity comparisons and
  // checked downcasts of a Ptr that may be empty.
  T* get() const { return _ptr; }

  // Comparing with nullptr answers whether the Ptr is empty (the implicit
  // conversion to T* would assert instead).
  friend bool operator==(const Ptr& p, std::nullptr_t) { return p._ptr == nullptr; }
  friend bool operator==(std::nullptr_t, const Ptr& p) { return p._ptr == nullptr; }
  friend bool operator!=(const Ptr& p, std::nullptr_t) { return p._ptr != nullptr; }
  friend bool operator!=(std::nullptr_t, const Ptr& p) { return p._ptr != nullptr; }

 private:
  Ptr& assign(T* p) {
    if (p == _ptr) return *this;
    T* old = _ptr;
    _ptr = p;
    if (_ptr) _ptr->increment();
    if (old) old->decrement();
    return *this;
  }

  T* _ptr;
};

// Downcast of a possibly empty Ptr; empty when the object is not a U.
template <class U, class T>
Ptr<U> ptr_dynamic_cast(const Ptr<T>& p) {
  return Ptr<U>(dynamic_cast<U*>(p.get()));
}

#endif
