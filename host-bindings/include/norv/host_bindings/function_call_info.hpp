/*
 * Wraps the call record the host passes to an SQL function and reads its arguments as raw bytes or
 * UTF-8 text. The constructor is private and create refuses a null pointer, so the read methods
 * use the record without checking it again. A read has three outcomes: an error, an empty optional
 * for an accepted SQL NULL, or a Detoasted that keeps any copy made by the host alive along with
 * the view into it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/fmgr.h"
#include "host/funcapi.h"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"
#include "norv/core/utf8.hpp"
#include "norv/host_bindings/detoasted.hpp"
#include "norv/host_bindings/varlenas.hpp"

namespace norv::bindings {

// The kinds share one set of fields. A factory fills just those its kind needs, and message() and
// debug() pick them by kind_, so a new kind needs a factory and a case in both.
class FunctionCallInfoError final : public norv::Error {
 public:
  enum class Kind {
    NegativeArgSize,
    ArgumentNumberOverflow,
    UTF8DecodingError,
    ArgIsNull,
    ArgIsIncorrect,
    FCallInfoIsNull,
    FCallMetaIsNull,
    VarlenaError,
    QueryIdError,
    ConvertError,
  };

  static FunctionCallInfoError negative_arg_size(std::int16_t n);
  static FunctionCallInfoError argument_number_overflow(std::size_t specified, std::size_t max);
  static FunctionCallInfoError utf8_decoding_error(utf8::Utf8Error source);
  static FunctionCallInfoError arg_is_null(std::size_t n);
  static FunctionCallInfoError arg_is_incorrect(std::size_t n, std::string value, std::string correct);
  static FunctionCallInfoError fcall_info_is_null();
  static FunctionCallInfoError fcall_meta_is_null();
  static FunctionCallInfoError varlena_error(varlenas::Error source);
  static FunctionCallInfoError query_id_error(std::string msg);
  static FunctionCallInfoError convert_error(std::shared_ptr<const norv::Error> source, std::size_t index);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  // The pointer leads into this error or to an object it shares, so it must not outlive the error.
  const norv::Error* source() const noexcept override;
  std::string debug() const;

 private:
  explicit FunctionCallInfoError(Kind kind) : kind_(kind) {}

  Kind kind_;
  long long first_ = 0;
  // The argument's position or index, or the requested position in an overflow.
  std::size_t second_ = 0;
  std::size_t max_ = 0;
  // The rejected value for ArgIsIncorrect, the whole text for QueryIdError.
  std::string value_;
  std::string correct_;
  std::variant<std::monostate, utf8::Utf8Error, varlenas::Error, std::shared_ptr<const norv::Error>> source_;
};

// The host's call information of one version-1 call; borrowed, never null.
class NVFunctionCallInfo {
 public:
  static Result<NVFunctionCallInfo, FunctionCallInfoError> create(FunctionCallInfo fcinfo);

  // Nothing for an SQL NULL the function accepts (not strict, or no function description).
  Result<std::optional<Detoasted>, FunctionCallInfoError> getarg_bytes(std::size_t position) const;
  // As getarg_bytes, validated as UTF-8.
  Result<std::optional<Detoasted>, FunctionCallInfoError> getarg_string_utf8(std::size_t position) const;

  // The declared result row of a set-returning call; raises ERROR when it is not a row type.
  TupleDesc prepare_tuple(FuncCallContext* multi_call) const;

  FunctionCallInfo raw() const noexcept { return fcinfo_; }

 private:
  explicit NVFunctionCallInfo(FunctionCallInfo fcinfo) noexcept : fcinfo_(fcinfo) {}

  FunctionCallInfo fcinfo_;
};

}  // namespace norv::bindings
