// Error values: a message plus an optional wrapped cause. Nothing in kitbag throws across a
// module boundary; operations return Status (or Result<T>) and callers wrap with context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kitbag {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose text is `head` followed by the cause's text; the cause stays inspectable.
  // `head` carries its own separator, as in "failed to download: ".
  Error(std::string head, Error cause)
      : message_(std::move(head)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full text: the head, then the text of the wrapped chain.
  std::string text() const { return cause_ ? message_ + cause_->text() : message_; }

  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // The innermost error of the chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// "prefix: cause" with the cause kept attached.
inline Error wrap(std::string_view prefix, Error cause) {
  return Error(std::string(prefix) + ": ", std::move(cause));
}

// Success is an empty Status; a failure holds its Error. A Status cannot be dropped without a
// word: a caller that does not care whether a step failed says so with ignore().
class [[nodiscard]] Status {
 public:
  Status() = default;
  // Implicit by design: a function that returns Status returns std::nullopt or an Error.
  Status(std::nullopt_t) {}                          // NOLINT(google-explicit-constructor)
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  Error& value() { return error_.value(); }
  const Error& value() const { return error_.value(); }
  Error& operator*() { return *error_; }
  const Error& operator*() const { return *error_; }
  Error* operator->() { return &*error_; }
  const Error* operator->() const { return &*error_; }

  // Drops the error on purpose, where the caller's outcome does not depend on it.
  void ignore() const {}

 private:
  std::optional<Error> error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit by design: a function that returns Result<T> returns a T or an Error.
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kitbag
