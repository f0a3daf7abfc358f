// The queue's event encoding. Events of every kind round-trip: decode(encode(e)) == e whenever
// every text is UTF-8, and any other event is refused with a description. Any buffer at all
// decodes to an event or to a description, never a crash; an event decoded from a buffer
// encodes again to the bytes it was read from.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "norv/audit/events/serialized_event.hpp"
#include "norv/fuzz/event_source.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace events = norv::audit::events;

namespace {

struct VectorSink {
  std::vector<std::uint8_t> bytes;
  norv::Result<void, norv::IoError> write_all(std::span<const std::byte> data) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
    bytes.insert(bytes.end(), begin, begin + data.size());
    return {};
  }
};

bool texts_are_utf8(const events::Event& event) {
  bool utf8 = true;
  norv::fuzz::for_each_text(event, [&](const auto& text) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(text)>, events::OptionalText>) {
      if (text && norv::fuzz::utf8_model::validate(*text)) utf8 = false;
    } else {
      if (norv::fuzz::utf8_model::validate(text)) utf8 = false;
    }
  });
  return utf8;
}

void round_trip(FuzzedDataProvider& input) {
  const events::Event event = norv::fuzz::event_from(input);
  VectorSink sink;
  auto encoded = events::encode_event(event, sink);
  expect(encoded.has_value() == (event.timestamp.tv_sec >= 0), "encoded unless before 1970");
  if (!encoded) {
    expect(encoded.error().is_time_before_epoch(), "refused for its time");
    return;
  }
  auto decoded = events::SerializedEvent::decode(sink.bytes);
  expect(decoded.has_value() == texts_are_utf8(event), "decoded exactly when every text is UTF-8");
  if (decoded) {
    expect(decoded.value() == event, "decode(encode(e)) == e");
  } else {
    expect(decoded.error().message().find("is not UTF-8") != std::string::npos, "refused for its text");
  }
  // Bytes after the event are not read.
  sink.bytes.push_back(0xFF);
  auto with_trailer = events::SerializedEvent::decode(sink.bytes);
  expect(with_trailer.has_value() == decoded.has_value(), "a trailer changes nothing");
}

std::uint64_t read_le(const std::uint8_t* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void any_buffer(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  auto decoded = events::SerializedEvent::decode(bytes);
  if (!decoded) {
    expect(!decoded.error().message().empty(), "a description of the fault");
    return;
  }
  VectorSink sink;
  expect(events::encode_event(decoded.value(), sink).has_value(), "a decoded event encodes");
  // The time is the last 12 bytes; nanoseconds of a second or more carry into the seconds.
  const std::size_t length = sink.bytes.size();
  expect(length <= size && std::memcmp(sink.bytes.data(), bytes.data(), length - 12) == 0,
         "re-encoded kind, fields and user as read");
  const std::uint64_t seconds = read_le(bytes.data() + length - 12, 8);
  const std::uint64_t nanos = read_le(bytes.data() + length - 4, 4);
  expect(static_cast<std::uint64_t>(decoded.value().timestamp.tv_sec) == seconds + nanos / 1'000'000'000 &&
             decoded.value().timestamp.tv_nsec == nanos % 1'000'000'000,
         "the time as read, carried");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    any_buffer(data + 1, size - 1);
  } else {
    FuzzedDataProvider input(data + 1, size - 1);
    round_trip(input);
  }
  return 0;
}
