// UTF-8 validation and lossy conversion against a byte-by-byte decoder of the standard's table.
#include <cstdint>
#include <string>
#include <string_view>

#include "norv/core/utf8.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace model = norv::fuzz::utf8_model;

// Runs one input through validation and lossy conversion and compares both with the model. The
// optional from validate holds the error, so an empty one means valid text. Three properties are
// checked besides.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto expected = model::validate(bytes);
  const auto found = norv::utf8::validate(bytes);
  expect(expected.has_value() == found.has_value(), "valid exactly when the model says so");
  if (found) {
    expect(found->valid_up_to() == expected->valid_up_to, "error offset");
    expect(found->error_len() == expected->error_len, "error length, or cut short at the end");
    // For "a" followed by 0xFF the offset is 1, so the prefix is "a"; a validator that reported
    // the error too late would fail here.
    expect(norv::utf8::validate(bytes.substr(0, found->valid_up_to())) == std::nullopt, "the prefix is valid");
  }

  const std::string lossy = norv::utf8::to_lossy(bytes);
  expect(lossy == model::to_lossy(bytes), "lossy text");
  expect(!norv::utf8::validate(lossy), "lossy text is UTF-8");
  if (!found) expect(lossy == bytes, "valid text passes unchanged");
  return 0;
}
