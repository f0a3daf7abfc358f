/*
 * An error that pairs a kind with the error behind it. The constructor is private, so new errors
 * come from the three factories, each of which supplies a cause.
 */
#pragma once

#include <memory>
#include <string>

#include "norv/core/error.hpp"
#include "norv/host_bindings/function_call_info.hpp"
#include "norv/host_bindings/tuple.hpp"

namespace norv::audit::toml_config::api {

// The SQL functions' own failures with their arguments and result rows; each has a cause.
class Error final : public norv::Error {
 public:
  enum class Kind { CallInfo, Parameters, CreateTuple };

  static Error call_info(bindings::FunctionCallInfoError source);
  static Error parameters(bindings::FunctionCallInfoError source);
  static Error create_tuple(bindings::tuple::Error source);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  const norv::Error* source() const noexcept override { return source_.get(); }

 private:
  Error(Kind kind, std::shared_ptr<const norv::Error> source) : kind_(kind), source_(std::move(source)) {}

  Kind kind_;
  // Copies of the error share one cause; the pointer from source() is valid while one of them
  // lives.
  std::shared_ptr<const norv::Error> source_;
};

}  // namespace norv::audit::toml_config::api
