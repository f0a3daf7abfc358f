/*
 * Rebuilds an event from its encoded bytes: kind index, variant index, the variant's fields, user
 * name, then timestamp. All steps pull from one Reader whose offset only moves forward, so they
 * have to run in the order of the format. The two indexes pick the alternatives of the nested
 * variants at run time, and the picked variant's kFields names the members to fill. A step that
 * fails returns false, which skips the steps after it, and decode then returns the description the
 * Reader kept.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "norv/audit/events/serialized_event.hpp"
#include "norv/core/utf8.hpp"

namespace norv::audit::events {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Reads the format front to back; the first fault is kept and every later read fails.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  template <std::unsigned_integral U>
  bool integer(U& value) {
    const std::uint8_t* at = take(sizeof(U));
    if (at == nullptr) return false;
    value = 0;
    // The least significant byte comes first whatever the host's byte order, so 09 00 00 00 reads
    // as 9.
    for (std::size_t i = 0; i < sizeof(U); ++i) value |= static_cast<U>(U{at[i]} << (8 * i));
    return true;
  }

  bool value(Text& text) {
    std::uint64_t length = 0;
    if (!integer(length)) return false;
    const std::size_t offset = offset_;
    // The length is compared with what is left before any copy, so a huge one fails here without
    // reserving memory.
    const std::uint8_t* at = take(length);
    if (at == nullptr) return false;
    std::string_view bytes(reinterpret_cast<const char*>(at), static_cast<std::size_t>(length));
    if (auto invalid = utf8::validate(bytes)) {
      return fail(fmt::format("the text at offset {} is not UTF-8: {}", offset, invalid->message()));
    }
    text.assign(bytes);
    return true;
  }

  bool value(OptionalText& text) {
    const std::size_t offset = offset_;
    std::uint8_t presence = 0;
    if (!integer(presence)) return false;
    if (presence > 1) {
      return fail(fmt::format("presence byte {} at offset {} of an optional text, expected 0 or 1", presence, offset));
    }
    if (presence == 0) {
      text.reset();
      return true;
    }
    // The text is made present but empty first, then filled by the plain text read, which expects
    // its own length.
    return value(text.emplace());
  }

  bool fail(std::string description) {
    if (!failed_) description_ = std::move(description);
    failed_ = true;
    return false;
  }

  // Moves the description out, so it is called once, after a read has failed; without a fault the
  // description is empty.
  DecodeError error() && { return DecodeError(std::move(description_)); }

 private:
  // `size` more bytes, or nothing (with the fault recorded) when the buffer ends first.
  const std::uint8_t* take(std::uint64_t size) {
    if (failed_) return nullptr;
    // offset_ never passes the size, so this cannot wrap; adding `size` to offset_ instead could
    // overflow for lengths near the 64-bit limit.
    const std::size_t left = bytes_.size() - offset_;
    if (size > left) {
      fail(fmt::format("the buffer of {} bytes ends at offset {}, {} more bytes needed", bytes_.size(), offset_, size));
      return nullptr;
    }
    const std::uint8_t* at = bytes_.data() + offset_;
    offset_ += static_cast<std::size_t>(size);
    return at;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool failed_ = false;
  std::string description_;
};

template <class Variant>
bool read_fields(Reader& reader, Variant& variant) {
  // Fields are read in kFields order up to the first failure. A variant without fields consumes no
  // bytes and succeeds.
  return std::apply([&](const auto&... field) { return (reader.value(variant.*(field.member)) && ...); },
                    Variant::kFields);
}

// Puts alternative `index` of `Choice` into `out` and reads it with `read`.
template <class Choice, class Read, std::size_t... I>
bool read_alternative(std::uint32_t index, Choice& out, Read read, std::index_sequence<I...>) {
  // The comma expression makes a matching index end the fold even when its read fails, so the
  // outcome travels in read_ok alone. Callers check the range first, as an index without a match
  // would return false with no fault recorded.
  bool read_ok = false;
  (void)((index == I ? (read_ok = read(out.template emplace<I>()), true) : false) || ...);
  return read_ok;
}

template <class Payload>
bool read_payload(Reader& reader, std::size_t kind, Payload& payload) {
  std::uint32_t index = 0;
  if (!reader.integer(index)) return false;
  constexpr std::size_t kCount = std::variant_size_v<Payload>;
  if (index >= kCount) {
    return reader.fail(fmt::format("variant index {} of kind {} out of range, expected 0 to {}", index,
                                   kKinds[kind].name, kCount - 1));
  }
  return read_alternative(
      index, payload, [&](auto& variant) { return read_fields(reader, variant); }, std::make_index_sequence<kCount>{});
}

bool read_kind(Reader& reader, EventKind& kind) {
  std::uint32_t index = 0;
  if (!reader.integer(index)) return false;
  if (index >= kKindCount) {
    return reader.fail(fmt::format("kind index {} out of range, expected 0 to {}", index, kKindCount - 1));
  }
  return read_alternative(
      index, kind, [&](auto& payload) { return read_payload(reader, index, payload); },
      std::make_index_sequence<kKindCount>{});
}

bool read_timestamp(Reader& reader, Timestamp& timestamp) {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  if (!reader.integer(seconds) || !reader.integer(nanoseconds)) return false;
  std::uint64_t carried = 0;
  // Whole seconds inside the nanoseconds are carried over: 1 second and 2500000000 nanoseconds
  // become 3 seconds and 500000000. The sum must also fit the signed tv_sec.
  if (__builtin_add_overflow(seconds, nanoseconds / kNanosPerSecond, &carried) ||
      carried > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return reader.fail(fmt::format("timestamp of {} seconds and {} nanoseconds out of range", seconds, nanoseconds));
  }
  timestamp.tv_sec = static_cast<std::int64_t>(carried);
  timestamp.tv_nsec = static_cast<std::uint32_t>(nanoseconds % kNanosPerSecond);
  return true;
}

}  // namespace

Result<Event, DecodeError> SerializedEvent::decode(std::span<const std::uint8_t> bytes) {
  Reader reader(bytes);
  Event event;
  // On failure the event may be partly filled; it is discarded and only the error leaves.
  if (!read_kind(reader, event.event_kind) || !reader.value(event.user_name) ||
      !read_timestamp(reader, event.timestamp)) {
    return err(std::move(reader).error());
  }
  return event;
}

}  // namespace norv::audit::events
