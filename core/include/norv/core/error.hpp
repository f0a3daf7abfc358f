#pragma once

#include <memory>
#include <string>

namespace norv {

// The one error model of the project: every error has a message and may have a cause.
// Module error enumerations derive from this, so one renderer serves them all.
class Error {
 public:
  virtual ~Error() = default;
  virtual std::string message() const = 0;
  virtual const Error* source() const noexcept { return nullptr; }
};

// The message, then "Caused by:" and one "  -> " line per cause, innermost last.
std::string render_with_causes(const Error& error);

// An operating-system error number, shown as "<description> (os error <n>)",
// or a fixed message of the kind "other", optionally carrying an inner error.
class IoError final : public Error {
 public:
  static IoError from_errno(int code);
  static IoError other(std::string message);
  // Shows the inner error's message; its causes are the inner error's causes.
  static IoError other(std::shared_ptr<const Error> inner);

  std::string message() const override;
  const Error* source() const noexcept override;

  int raw_os_error() const noexcept { return code_; }
  const Error* inner() const noexcept { return inner_.get(); }

 private:
  int code_ = 0;
  std::string text_;
  std::shared_ptr<const Error> inner_;
};

// A system call's error number shown with its symbolic name: "EINTR: Interrupted system call".
class SystemError final : public Error {
 public:
  explicit SystemError(int code) noexcept : code_(code) {}
  std::string message() const override;
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// The platform's description of an error number.
std::string errno_description(int code);

}  // namespace norv
