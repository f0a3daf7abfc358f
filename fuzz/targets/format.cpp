// The C-safe message text: escaping, the NUL stand-in and the buffer's growth, against a model.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "norv/fuzz/c_text_model.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/host_bindings/format.hpp"

using norv::fuzz::expect;
namespace format = norv::bindings::format;
namespace model = norv::fuzz::c_text_model;

namespace {

// `escaped` comes without its terminator, so five escaped bytes must be reported as a length of
// six.
void expect_text(const format::FormattedForC& text, const std::string& escaped) {
  expect(text.length() == escaped.size() + 1, "length counts the terminator");
  expect(std::memcmp(text.c_str(), escaped.data(), escaped.size()) == 0, "escaped bytes");
  expect(text.c_str()[escaped.size()] == '\0', "terminated");
  expect(text.capacity() >= text.length(), "fits its buffer");
}

// The buffer's growth rule: max(length + needed, 2 x capacity), and only when it is short.
struct Capacity {
  // Only the numbers are tracked here, not the bytes. `length` never exceeds `capacity`, which
  // keeps the subtraction in `reserve` from wrapping.
  std::uint64_t length = 0;
  std::uint64_t capacity = 0;

  void reserve(std::uint64_t needed) {
    // Full at 10 bytes, a need of 1 grows to 20 and a need of 50 grows to 60. From an empty buffer
    // a need of 1 gives 1, as doubling zero adds nothing.
    if (capacity - length < needed) capacity = std::max(length + needed, 2 * capacity);
  }
  void push() {
    reserve(1);
    ++length;
  }
};

void push_escaped(std::string_view bytes, Capacity& model_capacity, std::string& model_text) {
  for (char byte : bytes) {
    // An escaped byte costs two separate pushes, and the buffer may grow between them. The text
    // itself is kept raw, since it is escaped once, at the end.
    if (byte == '%' || byte == '\\') model_capacity.push();
    model_capacity.push();
  }
  model_text.append(bytes);
}

// A formatter fed piece by piece, as the rendering machinery does.
void fuzz_formatter(FuzzedDataProvider& input) {
  // The range includes zero, so growth from an empty buffer is covered.
  Capacity model_capacity{0, input.ConsumeIntegralInRange<std::uint64_t>(0, 300)};
  auto buffer = format::Bytes::try_with_capacity_in(model_capacity.capacity, norv::alloc::System{});
  expect(buffer.has_value(), "first buffer");
  format::VecFormatter formatter(std::move(buffer).value());
  std::string text;
  while (input.remaining_bytes() > 0) {
    if (input.ConsumeBool()) {
      const std::string piece = input.ConsumeRandomLengthString(200);
      // The reservation is for the unescaped size. From capacity 0, the piece `a%b` reserves 3 but
      // pushes 4 bytes, so the last push doubles the capacity to 6.
      model_capacity.reserve(piece.size());
      push_escaped(piece, model_capacity, text);
      expect(formatter.write_str(piece), "write_str");
    } else {
      const auto c = input.ConsumeIntegralInRange<char32_t>(0, 0x10FFFF);
      char encoded_bytes[4];
      std::int32_t encoded_length = 0;
      // The macro encodes without checking, so surrogate values in the range also become three
      // bytes. Unlike a string piece, a character reserves nothing ahead in the model.
      U8_APPEND_UNSAFE(encoded_bytes, encoded_length, c);
      const std::string_view encoded(encoded_bytes, static_cast<std::size_t>(encoded_length));
      push_escaped(encoded, model_capacity, text);
      expect(formatter.write_char(c), "write_char");
    }
    expect(formatter.length() == model_capacity.length, "length while rendering");
    expect(formatter.capacity() == model_capacity.capacity, "capacity follows the growth rule");
  }
  // Finishing adds the terminator, which takes one byte and may itself cause a last growth.
  model_capacity.push();
  auto finished = std::move(formatter).finish_for_c();
  expect(finished.has_value(), "finish_for_c");
  expect_text(finished.value(), model::escaped(text));
  expect(finished.value().capacity() == model_capacity.capacity, "capacity after the terminator");
}

bool has_long_number(std::string_view text) {
  std::size_t run = 0;
  for (char c : text) {
    // Anything but a digit restarts the count, so 999 passes and 1000 does not.
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      const std::string text = input.ConsumeRemainingBytesAsString();
      auto c_text = format::text_for_c(text);
      expect(c_text.has_value(), "text_for_c");
      expect_text(*c_text, model::escaped(text));
      break;
    }
    case 1:
      fuzz_formatter(input);
      break;
    case 2: {
      // A format of the input's own: rendering errors give no text, never a crash.
      const std::string pattern = input.ConsumeRandomLengthString(64);
      // Widths stay small, whether written in the format or taken from the number.
      if (has_long_number(pattern)) return -1;
      // A nested width such as `{:{}}` can take its value from this number, so the range caps the
      // padding.
      const int number = input.ConsumeIntegralInRange(-1000, 1000);
      const std::string text = input.ConsumeRemainingBytesAsString();
      std::optional<std::string> rendered;
      try {
        // Plain fmt serves as the reference; when it throws, `rendered` stays empty and
        // `format_for_c` must give no text either.
        rendered = fmt::format(fmt::runtime(pattern), number, text);
      } catch (const fmt::format_error&) {
      }
      auto c_text = format::format_for_c(fmt::runtime(pattern), number, text);
      expect(c_text.has_value() == rendered.has_value(), "a text exactly when the format renders");
      // `rendered` can be dereferenced here because the check above tied its presence to that of
      // `c_text`.
      if (c_text) expect_text(*c_text, model::escaped(*rendered));
      break;
    }
  }
  return 0;
}
