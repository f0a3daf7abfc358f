/*
 * Reads SQL function arguments out of the host's call record and describes what went wrong. A read
 * checks the position, settles SQL NULL, lets the host detoast the value and finds the data behind
 * its header; the text form then validates the result. Bad arguments come back as error values,
 * while an ERROR raised by the host during detoasting or the row type lookup leaves as a
 * HostErrorPending exception. Both ways out unwind normally, which releases the host's copy and
 * restores the memory context.
 */
#include "norv/host_bindings/function_call_info.hpp"

#include <fmt/format.h>

#include "norv/host_bindings/elog.hpp"
#include "norv/host_bindings/host_call.hpp"

namespace norv::bindings {

FunctionCallInfoError FunctionCallInfoError::negative_arg_size(std::int16_t n) {
  FunctionCallInfoError e(Kind::NegativeArgSize);
  e.first_ = n;
  return e;
}

FunctionCallInfoError FunctionCallInfoError::argument_number_overflow(std::size_t specified, std::size_t max) {
  FunctionCallInfoError e(Kind::ArgumentNumberOverflow);
  e.second_ = specified;
  e.max_ = max;
  return e;
}

FunctionCallInfoError FunctionCallInfoError::utf8_decoding_error(utf8::Utf8Error source) {
  FunctionCallInfoError e(Kind::UTF8DecodingError);
  e.source_ = std::move(source);
  return e;
}

FunctionCallInfoError FunctionCallInfoError::arg_is_null(std::size_t n) {
  FunctionCallInfoError e(Kind::ArgIsNull);
  e.second_ = n;
  return e;
}

FunctionCallInfoError FunctionCallInfoError::arg_is_incorrect(std::size_t n, std::string value, std::string correct) {
  FunctionCallInfoError e(Kind::ArgIsIncorrect);
  e.second_ = n;
  e.value_ = std::move(value);
  e.correct_ = std::move(correct);
  return e;
}

FunctionCallInfoError FunctionCallInfoError::fcall_info_is_null() { return FunctionCallInfoError(Kind::FCallInfoIsNull); }

FunctionCallInfoError FunctionCallInfoError::fcall_meta_is_null() { return FunctionCallInfoError(Kind::FCallMetaIsNull); }

FunctionCallInfoError FunctionCallInfoError::varlena_error(varlenas::Error source) {
  FunctionCallInfoError e(Kind::VarlenaError);
  e.source_ = std::move(source);
  return e;
}

FunctionCallInfoError FunctionCallInfoError::query_id_error(std::string msg) {
  FunctionCallInfoError e(Kind::QueryIdError);
  e.value_ = std::move(msg);
  return e;
}

// The source must not be null, because debug() calls message() on it without a check.
FunctionCallInfoError FunctionCallInfoError::convert_error(std::shared_ptr<const norv::Error> source,
                                                           std::size_t index) {
  FunctionCallInfoError e(Kind::ConvertError);
  e.second_ = index;
  e.source_ = std::move(source);
  return e;
}

// Causes are not spelled out for the UTF-8, varlena and conversion kinds; a caller that wants them
// follows source().
std::string FunctionCallInfoError::message() const {
  switch (kind_) {
    case Kind::NegativeArgSize:
      return fmt::format("Negative number of arguments: {}.", first_);
    case Kind::ArgumentNumberOverflow:
      return fmt::format("The argument position is too large. Argument position: {}. Max position: {}.", second_,
                         max_);
    case Kind::UTF8DecodingError:
      return "UTF-8 decoding error";
    case Kind::ArgIsNull:
      return fmt::format("Argument {} value is NULL.", second_);
    case Kind::ArgIsIncorrect:
      return fmt::format("Argument {} value '{}' is incorrect. Should be one of '{}'.", second_, value_, correct_);
    case Kind::FCallInfoIsNull:
      return "Raw `FunctionCallInfo` pointer is NULL.";
    case Kind::FCallMetaIsNull:
      return "FunctionCallInfo meta is NULL.";
    case Kind::VarlenaError:
      return "Varlena error";
    case Kind::QueryIdError:
      return "[QueryIdError] " + value_;
    case Kind::ConvertError:
      return fmt::format("Could not convert argument {}", second_);
  }
  return {};
}

// At most one alternative matches, and a kind without a cause holds monostate and gives null.
const norv::Error* FunctionCallInfoError::source() const noexcept {
  if (const auto* e = std::get_if<utf8::Utf8Error>(&source_)) return e;
  if (const auto* e = std::get_if<varlenas::Error>(&source_)) return e;
  if (const auto* e = std::get_if<std::shared_ptr<const norv::Error>>(&source_)) return e->get();
  return nullptr;
}

// Doubled braces are fmt's escape for a literal brace, so a count of -1 prints as NegativeArgSize
// { n: -1 }.
std::string FunctionCallInfoError::debug() const {
  switch (kind_) {
    case Kind::NegativeArgSize:
      return fmt::format("NegativeArgSize {{ n: {} }}", first_);
    case Kind::ArgumentNumberOverflow:
      return fmt::format("ArgumentNumberOverflow {{ specified: {}, max: {} }}", second_, max_);
    case Kind::UTF8DecodingError:
      return fmt::format("UTF8DecodingError {{ source: {} }}", source()->message());
    case Kind::ArgIsNull:
      return fmt::format("ArgIsNull {{ n: {} }}", second_);
    case Kind::ArgIsIncorrect:
      return fmt::format("ArgIsIncorrect {{ n: {}, value: \"{}\", correct: \"{}\" }}", second_, value_, correct_);
    case Kind::FCallInfoIsNull:
      return "FCallInfoIsNull";
    case Kind::FCallMetaIsNull:
      return "FCallMetaIsNull";
    case Kind::VarlenaError:
      // Takes the varlena error by its own type rather than through source(), to reach its debug()
      // form. std::get would throw on another alternative, but varlena_error sets the kind and the
      // source together.
      return fmt::format("VarlenaError {{ source: {} }}", std::get<varlenas::Error>(source_).debug());
    case Kind::QueryIdError:
      return fmt::format("QueryIdError {{ msg: \"{}\" }}", value_);
    case Kind::ConvertError:
      return fmt::format("ConvertError {{ source: {}, index: {} }}", source()->message(), second_);
  }
  return {};
}

Result<NVFunctionCallInfo, FunctionCallInfoError> NVFunctionCallInfo::create(FunctionCallInfo fcinfo) {
  if (fcinfo == nullptr) return err(FunctionCallInfoError::fcall_info_is_null());
  return NVFunctionCallInfo(fcinfo);
}

Result<std::optional<Detoasted>, FunctionCallInfoError> NVFunctionCallInfo::getarg_bytes(std::size_t position) const {
  const short count = fcinfo_->nargs;
  // Must come before the cast below: a count of -1 turned into std::size_t would be huge and let
  // nearly any position through to args.
  if (count < 0) return err(FunctionCallInfoError::negative_arg_size(count));
  // Positions count from zero: with two arguments, 0 and 1 pass and 2 is refused.
  if (position >= static_cast<std::size_t>(count)) {
    return err(FunctionCallInfoError::argument_number_overflow(position, static_cast<std::size_t>(count)));
  }
  const NullableDatum& arg = fcinfo_->args[position];
  if (arg.isnull) {
    // The value of a NULL argument is never looked at. A strict function does not expect NULL, so
    // it is an error there; a missing function description counts as not strict.
    if (fcinfo_->flinfo != nullptr && fcinfo_->flinfo->fn_strict) return err(FunctionCallInfoError::arg_is_null(position));
    return std::optional<Detoasted>();
  }
  auto* value = static_cast<varlena*>(DatumGetPointer(arg.value));
  // The host returns the same pointer when the value is already plain, and a newly allocated copy
  // when it had to be expanded. Expanding may raise ERROR, hence host_call.
  varlena* plain = host_call(pg_detoast_datum, value);
  if (plain == nullptr) return err(FunctionCallInfoError::arg_is_null(position));
  // The copy, if the host made one, is released with the view or on the error path.
  std::optional<PFreeOnDrop> copy;
  // A differing pointer is the sign of a copy. Without this test the argument's own value, which
  // belongs to the caller, would be freed.
  if (plain != value) copy.emplace(plain);

  auto data = varlenas::data_of(plain);
  if (!data) return err(FunctionCallInfoError::varlena_error(std::move(data).error()));
  if (!copy) return std::optional<Detoasted>(Detoasted::borrowed(*data));
  // Moving the holder leaves the block where it is, so the view in data still points into it.
  return std::optional<Detoasted>(Detoasted::owned(*data, std::move(*copy)));
}

Result<std::optional<Detoasted>, FunctionCallInfoError> NVFunctionCallInfo::getarg_string_utf8(
    std::size_t position) const {
  auto bytes = getarg_bytes(position);
  // Errors and accepted NULLs pass through as they are; only a real value has bytes to validate.
  if (!bytes || !bytes.value()) return bytes;
  // On invalid text the local result goes out of scope on return and frees the host's copy, if
  // there is one. The error keeps only the offset and length, not the bytes.
  if (auto invalid = utf8::validate(bytes.value()->bytes())) {
    return err(FunctionCallInfoError::utf8_decoding_error(*invalid));
  }
  return bytes;
}

TupleDesc NVFunctionCallInfo::prepare_tuple(FuncCallContext* multi_call) const {
  // The switch happens in the initializer, which stores the previous context; the destructor puts
  // it back on return and also when host_call or raise_error throws. The descriptor is built in
  // the multi-call context because it has to last through all the calls that return rows, not just
  // the first.
  struct RestoreContext {
    MemoryContext previous;
    ~RestoreContext() { CurrentMemoryContext = previous; }
  } restore{MemoryContextSwitchTo(multi_call->multi_call_memory_ctx)};

  TupleDesc descriptor = nullptr;
  // The null argument is the optional output for the result type's OID, which is not needed here.
  const TypeFuncClass kind = host_call(get_call_result_type, fcinfo_, nullptr, &descriptor);
  // A bare record whose columns the query did not declare is refused here too, as it has no known
  // row shape.
  if (kind != TYPEFUNC_COMPOSITE) {
    elog::raise_error(elog::Site("norvx::bindings::function_call_info"),
                      "function returning record called in context that cannot accept type record");
  }
  return descriptor;
}

}  // namespace norv::bindings
