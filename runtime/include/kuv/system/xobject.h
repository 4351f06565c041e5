#pragma once

// Kernel objects: reference counted in place, so that a raw pointer handed
// to guest-facing code can be turned back into a counted reference.

#include <atomic>
#include <cstdint>
#include <utility>

namespace kuv::system {

class XObject {
 public:
  XObject(const XObject&) = delete;
  XObject& operator=(const XObject&) = delete;
  virtual ~XObject() = default;

  void Retain() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object with the last reference.
  void Release();
  std::uint32_t ref_count() const { return ref_count_.load(std::memory_order_relaxed); }

  // wait_reason and processor_mode are the guest's and only passed on.
  // timeout: null waits for ever; otherwise 100 ns units, negative relative,
  // positive an absolute guest system time, 0 a poll. Answers kStatusSuccess
  // once the object is signalled, kStatusTimeout, or kStatusObjectTypeMismatch
  // for an object one cannot wait on (this default). A guest thread waiting
  // here leaves by GuestThreadExit when its title is terminated.
  virtual std::uint32_t Wait(std::uint32_t wait_reason, std::uint32_t processor_mode, bool alertable,
                             const std::int64_t* timeout);

 protected:
  // The creator holds the first reference.
  XObject() = default;

 private:
  std::atomic<std::uint32_t> ref_count_{1};
};

// A counted reference. Constructing from a raw pointer adopts a reference
// the caller already holds; retain_object takes a new one.
template <typename T>
class object_ref final {
 public:
  object_ref() = default;
  object_ref(std::nullptr_t) {}
  explicit object_ref(T* adopted) : value_(adopted) {}
  object_ref(const object_ref& other) : value_(other.value_) {
    if (value_) value_->Retain();
  }
  object_ref(object_ref&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  template <typename U>
  object_ref(const object_ref<U>& other) : value_(other.get()) {
    if (value_) value_->Retain();
  }
  template <typename U>
  object_ref(object_ref<U>&& other) noexcept : value_(other.release()) {}
  ~object_ref() { reset(); }

  object_ref& operator=(object_ref other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  T* get() const { return value_; }
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  explicit operator bool() const { return value_ != nullptr; }

  // Gives up the reference without releasing it; the caller owns it now.
  T* release() { return std::exchange(value_, nullptr); }
  void reset() {
    if (T* value = std::exchange(value_, nullptr)) value->Release();
  }

 private:
  T* value_ = nullptr;
};

template <typename T>
object_ref<T> retain_object(T* value) {
  if (value) value->Retain();
  return object_ref<T>(value);
}

template <typename T, typename... Args>
object_ref<T> make_object(Args&&... args) {
  return object_ref<T>(new T(std::forward<Args>(args)...));
}

// Null when the object is not a T.
template <typename T, typename U>
object_ref<T> object_ref_cast(const object_ref<U>& value) {
  return retain_object(dynamic_cast<T*>(value.get()));
}

}  // namespace kuv::system
