#pragma once

namespace lotrevan {

struct WeightedSpanContext;

// One decode's memo on this thread. The outermost scope opens it for one context and clears
// it when it ends; inner scopes do nothing. `find` gives the memo only to the context it was
// opened for. `Memo` has a `context` pointer and `clear()`, which also resets that pointer.
template <typename Memo>
class ThreadDecodeMemo {
 public:
  static Memo* find(const WeightedSpanContext& context) {
    State& s = state();
    return s.open && s.memo.context == &context ? &s.memo : nullptr;
  }

  // True when this call opened the memo (and must close it).
  static bool open(const WeightedSpanContext& context) {
    State& s = state();
    if (s.open) return false;
    s.memo.clear();
    s.memo.context = &context;
    s.open = true;
    return true;
  }

  static void close() {
    State& s = state();
    s.memo.clear();
    s.open = false;
  }

 private:
  struct State {
    Memo memo;
    bool open = false;
  };
  static State& state() {
    thread_local State s;
    return s;
  }
};

}  // namespace lotrevan
