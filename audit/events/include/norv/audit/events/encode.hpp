#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>

#include "norv/audit/events/model.hpp"
#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

// The byte format of an event in the queue: little-endian fixed-width integers, no header,
// no padding. Kind index (u32), variant index (u32), the variant's fields in declaration order
// (a text is its byte count as u64 and its UTF-8 bytes; an optional text is a byte 0, or a
// byte 1 and the text), the user name as an optional text, the seconds since 1970 (u64) and
// the nanoseconds (u32).
namespace norv::audit::events {

// Where encoded bytes go: every byte is taken, or the write fails and nothing changes.
template <class S>
concept ByteSink = requires(S sink, std::span<const std::byte> bytes) {
  { sink.write_all(bytes) } -> std::same_as<Result<void, IoError>>;
};

// An event that cannot be encoded: its time lies before 1970, or the sink failed.
class EncodeError final : public Error {
 public:
  static EncodeError time_before_epoch() { return EncodeError(std::nullopt); }
  static EncodeError sink(IoError error) { return EncodeError(std::move(error)); }

  bool is_time_before_epoch() const noexcept { return !sink_error_; }
  std::string message() const override {
    return sink_error_ ? "Cannot write the encoded event" : "The event's time lies before 1970-01-01 00:00:00 UTC";
  }
  const Error* source() const noexcept override { return sink_error_ ? &*sink_error_ : nullptr; }

 private:
  explicit EncodeError(std::optional<IoError> sink_error) : sink_error_(std::move(sink_error)) {}
  std::optional<IoError> sink_error_;
};

namespace encoding {

template <ByteSink S>
Result<void, IoError> put_bytes(S& sink, const void* data, std::size_t size) {
  return sink.write_all(std::span<const std::byte>(static_cast<const std::byte*>(data), size));
}

template <ByteSink S, std::unsigned_integral U>
Result<void, IoError> put_int(S& sink, U value) {
  std::array<std::byte, sizeof(U)> bytes;
  for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::byte>(value >> (8 * i));
  return sink.write_all(bytes);
}

// The text's own bytes go to the sink: no copy is made on the way.
template <ByteSink S>
Result<void, IoError> put_value(S& sink, const Text& text) {
  if (auto r = put_int(sink, std::uint64_t{text.size()}); !r) return r;
  return put_bytes(sink, text.data(), text.size());
}

template <ByteSink S>
Result<void, IoError> put_value(S& sink, const OptionalText& text) {
  if (auto r = put_int(sink, static_cast<std::uint8_t>(text ? 1 : 0)); !r) return r;
  if (!text) return {};
  return put_value(sink, *text);
}

template <ByteSink S, class Variant>
Result<void, IoError> put_fields(S& sink, const Variant& variant) {
  Result<void, IoError> written;
  std::apply([&](const auto&... field) { (void)((written = put_value(sink, variant.*(field.member))) && ...); },
             Variant::kFields);
  return written;
}

}  // namespace encoding

// The kind index, the variant index and the variant's fields.
template <ByteSink S>
Result<void, IoError> encode_kind(const EventKind& kind, S& sink) {
  if (auto r = encoding::put_int(sink, static_cast<std::uint32_t>(kind.index())); !r) return r;
  return std::visit(
      [&](const auto& payload) -> Result<void, IoError> {
        if (auto r = encoding::put_int(sink, static_cast<std::uint32_t>(payload.index())); !r) return r;
        return std::visit([&](const auto& variant) { return encoding::put_fields(sink, variant); }, payload);
      },
      kind);
}

// The whole event, in one pass straight into the sink.
template <ByteSink S>
Result<void, EncodeError> encode_event(const Event& event, S& sink) {
  auto to_encode_error = [](Result<void, IoError>&& r) -> Result<void, EncodeError> {
    if (!r) return err(EncodeError::sink(std::move(r.error())));
    return {};
  };
  if (auto r = encode_kind(event.event_kind, sink); !r) return to_encode_error(std::move(r));
  if (auto r = encoding::put_value(sink, event.user_name); !r) return to_encode_error(std::move(r));
  if (event.timestamp.tv_sec < 0) return err(EncodeError::time_before_epoch());
  if (auto r = encoding::put_int(sink, static_cast<std::uint64_t>(event.timestamp.tv_sec)); !r) {
    return to_encode_error(std::move(r));
  }
  return to_encode_error(encoding::put_int(sink, event.timestamp.tv_nsec));
}

}  // namespace norv::audit::events
