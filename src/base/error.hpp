// Errors are values: a kind the code can branch on and a text the user reads.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tessora {

enum class ErrorKind {
  Other,
  Os,            // carries an errno value in `code`
  InvalidInput,  // the caller's request is malformed
  InvalidData,   // a file or stream holds something we cannot read
  NotFound,
  AlreadyExists,
  Unsupported,   // a feature this build or this file does not offer
  Panicked,      // a blocking job threw
  Cancelled,     // a blocking job was dropped before it ran to the end
};

class Error {
 public:
  Error(ErrorKind kind, std::string message, int code = 0)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  // Plain text error of kind Other.
  static Error msg(std::string message) { return {ErrorKind::Other, std::move(message)}; }
  // An operating-system error: "<system message> (os error <code>)".
  static Error os(int errno_value);
  // The last errno as an operating-system error.
  static Error last_os();
  static Error panicked() { return {ErrorKind::Panicked, "task panicked"}; }
  static Error cancelled() { return {ErrorKind::Cancelled, "task was cancelled"}; }

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int os_code() const { return code_; }

 private:
  ErrorKind kind_;
  std::string message_;
  int code_;
};

// The exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitFatal = 101;

// Result<T>: either a value or an Error. Result<void> carries only the error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const& { assert(!ok_); return error_; }
  Error&& error() && { assert(!ok_); return std::move(error_); }

 private:
  Error error_{ErrorKind::Other, {}};
  bool ok_ = true;
};

using Status = Result<void>;

// Propagates the error of an expression yielding a Result; evaluates to nothing useful.
#define TESSORA_TRY(expr)                                   \
  do {                                                      \
    auto tessora_try_result_ = (expr);                      \
    if (!tessora_try_result_) return std::move(tessora_try_result_).error(); \
  } while (0)

}  // namespace tessora
