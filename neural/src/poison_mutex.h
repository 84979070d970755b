#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace lotrevan {

// A value behind a mutex that remembers a holder ending abnormally: a guard
// destroyed while an exception unwinds marks the lock poisoned for good, and
// later holders can see that the value may be half-changed.
template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the lock poisoned, as an abnormal end would.
    void poison() const { owner_->poisoned_ = true; }

   private:
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // Waits for the lock.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // only changed with mutex_ held
  T value_{};
};

}  // namespace lotrevan
