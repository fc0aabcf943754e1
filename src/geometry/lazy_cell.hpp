// A run-once cell for values derived from the object that holds it.
#pragma once

#include <optional>
#include <stdexcept>
#include <utility>

namespace tessora::geometry {

// Empty until first consulted, then kept. Not synchronised: the owner is used by one thread at a
// time. Filling a cell must not consult the same cell again; doing so throws std::logic_error
// instead of recursing.
template <class T>
class LazyCell {
 public:
  bool filled() const { return value_.has_value(); }
  const T* get() const { return value_ ? &*value_ : nullptr; }

  template <class Fill>
  const T& get_or_fill(Fill&& fill) const {
    if (!value_) {
      if (filling_) throw std::logic_error("a run-once cell consulted itself while being filled");
      filling_ = true;
      try {
        T value = std::forward<Fill>(fill)();
        filling_ = false;
        if (!value_) value_.emplace(std::move(value));
      } catch (...) {
        filling_ = false;
        throw;
      }
    }
    return *value_;
  }

  // Fills an empty cell; a filled cell keeps its value and the new one is dropped.
  void set(T value) const {
    if (!value_) value_.emplace(std::move(value));
  }

 private:
  mutable std::optional<T> value_;
  mutable bool filling_ = false;
};

}  // namespace tessora::geometry
