/*
 * Builds the errors and words them by kind. Each factory stores the cause under its concrete type,
 * so calling message() through the base pointer still gives the cause's own text.
 */
#include "norv/audit/sql_functions/api_error.hpp"

namespace norv::audit::toml_config::api {

Error Error::call_info(bindings::FunctionCallInfoError source) {
  return {Kind::CallInfo, std::make_shared<const bindings::FunctionCallInfoError>(std::move(source))};
}
Error Error::parameters(bindings::FunctionCallInfoError source) {
  return {Kind::Parameters, std::make_shared<const bindings::FunctionCallInfoError>(std::move(source))};
}
Error Error::create_tuple(bindings::tuple::Error source) {
  return {Kind::CreateTuple, std::make_shared<const bindings::tuple::Error>(std::move(source))};
}

std::string Error::message() const {
  switch (kind_) {
    case Kind::CallInfo:
      return "Could not parse function parameters: " + source_->message();
    case Kind::Parameters:
      // Unlike CallInfo, this text leaves the cause out; a caller finds it through source().
      return "Could not parse function parameters";
    case Kind::CreateTuple:
      return "Could not create tuple: " + source_->message();
  }
  return {};
}

}  // namespace norv::audit::toml_config::api
