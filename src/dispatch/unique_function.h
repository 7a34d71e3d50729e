/*
 * Hides a callable's type behind a static table of three functions: call, move and destroy. The
 * object sits in an inline buffer, or in a heap box whose pointer sits there. The table pointer
 * doubles as the sign of being non-empty, so it must be set exactly while the buffer holds an
 * object.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vorn::fs {

template <typename Signature>
class UniqueFunction;

// Like std::function, but the callable need only be movable, and one of up to kInlineSize bytes
// costs no allocation.
template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
 public:
  static constexpr size_t kInlineSize = 48;

  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}

  // Excluding UniqueFunction itself keeps this template from wrapping one function inside another
  // of the same type.
  template <typename F, typename Callable = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same_v<Callable, UniqueFunction> &&
                                        std::is_invocable_r_v<R, Callable&, Args...>>>
  UniqueFunction(F&& callable) {
    if constexpr (kFitsInline<Callable>) {
      Emplace<Callable>(std::forward<F>(callable));
    } else {
      Emplace<Boxed<Callable>>(std::make_unique<Callable>(std::forward<F>(callable)));
    }
  }

  UniqueFunction(UniqueFunction&& other) noexcept { TakeFrom(other); }

  UniqueFunction& operator=(UniqueFunction&& other) noexcept {
    // Without this test, Reset would destroy the very callable about to be moved.
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }

  ~UniqueFunction() { Reset(); }

  explicit operator bool() const { return methods_ != nullptr; }

  // Requires a non-empty function, as an empty one has no table to call through.
  R operator()(Args... args) const { return methods_->call(storage_, std::forward<Args>(args)...); }

 private:
  struct Methods {
    R (*call)(void* self, Args&&... args);
    void (*move)(void* self, void* destination);
    void (*destroy)(void* self);
  };

  template <typename Callable>
  struct Boxed {
    explicit Boxed(std::unique_ptr<Callable> boxed) : callable(std::move(boxed)) {}
    R operator()(Args&&... args) { return (*callable)(std::forward<Args>(args)...); }

    std::unique_ptr<Callable> callable;
  };

  // The buffer is aligned only for a pointer, so a small but more strictly aligned callable is
  // boxed too. A 40-byte lambda of pointer alignment stays inline; a 64-byte one is boxed.
  template <typename Callable>
  static constexpr bool kFitsInline = sizeof(Callable) <= kInlineSize &&
                                      alignof(Callable) <= alignof(void*);

  template <typename T>
  static constexpr Methods kMethodsOf = {
      [](void* self, Args&&... args) -> R {
        return (*static_cast<T*>(self))(std::forward<Args>(args)...);
      },
      [](void* self, void* destination) { new (destination) T(std::move(*static_cast<T*>(self))); },
      [](void* self) { static_cast<T*>(self)->~T(); },
  };

  template <typename T, typename Value>
  void Emplace(Value&& value) {
    new (storage_) T(std::forward<Value>(value));
    methods_ = &kMethodsOf<T>;
  }

  void TakeFrom(UniqueFunction& other) {
    if (other.methods_ != nullptr) {
      methods_ = other.methods_;
      methods_->move(other.storage_, storage_);
      // The moved-from object still needs its destructor; this also leaves `other` empty.
      other.Reset();
    }
  }

  void Reset() {
    if (methods_ != nullptr) {
      // Cleared first, so the function already reads as empty while the callable's destructor
      // runs.
      std::exchange(methods_, nullptr)->destroy(storage_);
    }
  }

  const Methods* methods_ = nullptr;
  alignas(void*) mutable std::byte storage_[kInlineSize];
};

using Task = UniqueFunction<void()>;

}  // namespace vorn::fs
