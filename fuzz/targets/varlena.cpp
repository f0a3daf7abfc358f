// Decoding of variable-length values: the input is the value, laid out as the host holds it.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "norv/fuzz/expect.hpp"
#include "norv/host_bindings/varlenas.hpp"

using norv::fuzz::expect;
namespace varlenas = norv::bindings::varlenas;

namespace {

// Where the data lies by the header's rule, or nothing for a value that is refused.
struct Expected {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The header's total size, header included; nothing for the compressed form.
std::optional<std::size_t> claimed_total(const std::uint8_t* value, std::size_t header) {
  if (header == 1) return value[0] >> 1;
  std::uint32_t word = 0;
  std::memcpy(&word, value, 4);
  if ((word & 0x03) != 0) return std::nullopt;
  return word >> 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::size_t header = (data[0] & 0x01) ? 1 : 4;
  if (size < header) return -1;
  const auto total = claimed_total(data, header);
  std::optional<Expected> expected;
  if (total && *total >= header) expected = Expected{header, *total - header};
  // The host hands over whole values only: the buffer ends where the header says, so that
  // reading a byte past it is caught.
  const std::size_t length = expected ? *total : header;
  if (length > size) return -1;
  std::vector<std::uint8_t> value(data, data + length);

  auto found = varlenas::data_of(value.data());
  expect(found.has_value() == expected.has_value(), "accepted exactly the plain forms with a sane size");
  if (found) {
    expect(found.value().data() == reinterpret_cast<const char*>(value.data()) + expected->offset, "data offset");
    expect(found.value().size() == expected->length, "data length");
  } else {
    expect(found.error().kind() == varlenas::Error::Kind::InvalidVarlenaType, "refused as an invalid type");
    expect(found.error().message() == "Invalid varlena type.", "message");
  }
  return 0;
}
