/*
 * Pins the byte format of events from both sides: expected bytes are built by hand with small
 * helpers, then compared with what the encoder writes and fed to the decoder. Further tests send
 * every variant through a round trip, feed malformed and truncated buffers to the decoder, and
 * check the messages it answers with. The last test encodes into a real arena and uses the
 * replaced global operator new to show that no heap allocation happens on the way. That
 * replacement serves the whole test program but counts only while counting_heap is set.
 */
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norv/audit/events/serialized_event.hpp"

// Counts heap allocations while a test asks for it. GCC takes the replaced pair for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Plain variables without synchronization, so counting suits only a stretch in which no other
// thread allocates.
bool counting_heap = false;
std::size_t heap_allocations = 0;
}  // namespace

// malloc may answer a size of 0 with null, which operator new must not return, so at least one
// byte is requested. The default array form calls this one and is counted as well.
void* operator new(std::size_t size) {
  if (counting_heap) ++heap_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms of delete have to be replaced along with new, because the memory comes from malloc
// and must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace norv::audit::events {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A heap sink for looking at the bytes; it also remembers where each write came from.
struct VectorSink {
  Bytes bytes;
  // The start address of each write, in call order; a text that was copied before writing would
  // show a different address than the event's own.
  std::vector<const std::byte*> sources;
  Result<void, IoError> write_all(std::span<const std::byte> data) {
    sources.push_back(data.data());
    for (std::byte b : data) bytes.push_back(static_cast<std::uint8_t>(b));
    return {};
  }
};

// Uses EXPECT because ASSERT needs a function returning void; after a failed encoding the bytes
// written so far are still returned.
Bytes encoded(const Event& event) {
  VectorSink sink;
  auto written = encode_event(event, sink);
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  return sink.bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Spelled out by shifts, independent of the encoder and of the host's byte order: 1000 becomes e8
// 03 00 00.
Bytes u32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes u64(std::uint64_t v) { return cat({u32(std::uint32_t(v)), u32(std::uint32_t(v >> 32))}); }
// The prefix is a 64-bit count of bytes, not characters: "é" has the length 2.
Bytes text(std::string_view t) { return cat({u64(t.size()), Bytes(t.begin(), t.end())}); }

const Event kSelect{DmlRetrieveEvent{dml_retrieve::Select{"select 1"}}, std::nullopt, {1, 5}};
const Event kServerStart{InstanceEvent{instance::ServerStart{}}, std::nullopt, {1, 5}};

TEST(Encoding, WorkedExamplesByteForByte) {
  // The 37 bytes are 4 for the kind, 4 for the variant, 8 for the length, 8 of text, 1 for the
  // absent user, 8 for seconds and 4 for nanoseconds. The start event has no text and so needs 4 +
  // 4 + 1 + 8 + 4 = 21.
  const Bytes select = {0x09, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 's', 'e', 'l', 'e', 'c', 't', ' ', '1',
                        0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0};
  const Bytes start = {0x07, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0};
  ASSERT_EQ(select.size(), 37u);
  ASSERT_EQ(start.size(), 21u);
  EXPECT_EQ(encoded(kSelect), select);
  EXPECT_EQ(encoded(kServerStart), start);
  EXPECT_EQ(SerializedEvent::decode(select).value(), kSelect);
  EXPECT_EQ(SerializedEvent::decode(start).value(), kServerStart);
}

TEST(Encoding, FieldEncodings) {
  const Bytes time_1_5 = cat({u64(1), u32(5)});
  struct Row {
    const char* what;
    Event event;
    Bytes bytes;
  };
  // A presence byte of 0 stands alone, while 1 is followed by a length even for an empty text. In
  // the integrity rows the variant's own presence bytes come before the user's, which is why the
  // first of them has three zeros ahead of the time.
  const std::vector<Row> rows = {
      {"present empty user", {kServerStart.event_kind, "", {1, 5}}, cat({u32(7), u32(0), {1}, u64(0), time_1_5})},
      {"empty text", {DmlRetrieveEvent{dml_retrieve::Select{""}}, std::nullopt, {1, 5}},
       cat({u32(9), u32(0), u64(0), {0}, time_1_5})},
      {"multi-byte text counts bytes", {DmlRetrieveEvent{dml_retrieve::Select{"日本"}}, "é", {1, 5}},
       cat({u32(9), u32(0), text("日本"), {1}, text("é"), time_1_5})},
      {"both optionals absent", {IntegrityEvent{integrity::CatalogCheckFailure{}}, std::nullopt, {1, 5}},
       cat({u32(4), u32(0), {0, 0}, {0}, time_1_5})},
      {"optional present", {IntegrityEvent{integrity::FileCheckFailure{"/x"}}, std::nullopt, {1, 5}},
       cat({u32(4), u32(1), {1}, text("/x"), {0}, time_1_5})},
      {"two texts in order", {PolicyEvent{policy::Drop{"q", "t"}}, std::nullopt, {1, 5}},
       cat({u32(15), u32(2), text("q"), text("t"), {0}, time_1_5})},
      {"dataless variant", {SessionEvent{session::ResetSession{}}, std::nullopt, {1, 5}},
       cat({u32(12), u32(1), {0}, time_1_5})},
      {"the epoch", {kServerStart.event_kind, std::nullopt, {0, 0}}, cat({u32(7), u32(0), {0}, Bytes(12, 0)})},
      {"largest time", {kServerStart.event_kind, std::nullopt, {INT64_MAX, 999999999}},
       cat({u32(7), u32(0), {0}, u64(INT64_MAX), u32(999999999)})},
  };
  // Each row is checked in both directions, so an encoder and decoder that share the same mistake
  // still fail against the handwritten bytes.
  for (const Row& row : rows) {
    EXPECT_EQ(encoded(row.event), row.bytes) << row.what;
    EXPECT_EQ(SerializedEvent::decode(row.bytes).value(), row.event) << row.what;
  }
}

TEST(Encoding, TimeBeforeEpochCannotBeEncoded) {
  VectorSink sink;
  // One nanosecond before the epoch, the closest time that has to be refused: the nanoseconds
  // count forward from second -1.
  auto written = encode_event(Event{kServerStart.event_kind, std::nullopt, {-1, 999999999}}, sink);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_time_before_epoch());
}

// Every variant of every kind, its fields filled with distinct texts, survives the round trip.
template <class Variant>
Variant filled(int& counter) {
  // The counter runs on across variants, so two swapped fields would not compare equal. Assigning
  // a string also makes optional fields present; their absent form is covered by the rows of
  // FieldEncodings.
  Variant variant{};
  std::apply([&](const auto&... field) { ((variant.*(field.member) = "field " + std::to_string(counter++)), ...); },
             Variant::kFields);
  return variant;
}

// Passes each alternative to f as an explicit template argument, without a value, so f can be a
// lambda that builds the object itself.
template <class Choice, std::size_t... I>
void for_each_alternative(std::index_sequence<I...>, auto&& f) {
  (f.template operator()<std::variant_alternative_t<I, Choice>>(), ...);
}

TEST(Encoding, EveryVariantOfEveryKindRoundTrips) {
  int counter = 0;
  for_each_alternative<EventKind>(std::make_index_sequence<kKindCount>{}, [&]<class Payload>() {
    for_each_alternative<Payload>(std::make_index_sequence<std::variant_size_v<Payload>>{}, [&]<class Variant>() {
      // Braced initializers run left to right, so the seconds see the counter after the fields
      // were filled.
      Event event{EventKind(std::in_place_type<Payload>, filled<Variant>(counter)), "user", {counter, 7}};
      Bytes bytes = encoded(event);
      EXPECT_EQ(SerializedEvent::decode(bytes).value(), event) << Variant::kName;
    });
  });
}

// What the decoder says about bytes that are not an event.
std::string rejection(const Bytes& bytes) {
  auto decoded = SerializedEvent::decode(bytes);
  // Success is returned as a text too, so one comparison covers both outcomes and an unexpected
  // acceptance shows up in the failure output.
  if (decoded) return "accepted";
  return decoded.error().message();
}

TEST(Decoding, RejectsMalformedBuffersWithADescription) {
  // What follows the variant's fields in a complete event: no user, 1 second, 5 nanoseconds. With
  // it in place, the one wrong value is the only fault in the buffer.
  const Bytes tail = cat({{0}, u64(1), u32(5)});
  EXPECT_THAT(rejection(cat({u32(17), u32(0), tail})), testing::HasSubstr("kind index 17 out of range, expected 0 to 16"));
  EXPECT_THAT(rejection(cat({u32(1), u32(13), text("r"), tail})),
              testing::HasSubstr("variant index 13 of kind Role out of range, expected 0 to 12"));
  // The last valid index with the same layout is accepted, which shows that the refusal above
  // comes from the index and not from the rest of the buffer.
  EXPECT_EQ(rejection(cat({u32(1), u32(12), text("r"), tail})), "accepted");
  // The bad presence byte belongs to the user here and to a field of the variant in the next
  // check; both go through the same optional read.
  EXPECT_THAT(rejection(cat({u32(7), u32(0), {2}, u64(1), u32(5)})), testing::HasSubstr("presence byte 2"));
  EXPECT_THAT(rejection(cat({u32(4), u32(1), {7}, tail})), testing::HasSubstr("presence byte 7"));
  EXPECT_THAT(rejection(cat({u32(9), u32(0), text("a\xff"), tail})), testing::HasSubstr("not UTF-8"));
  // c3 opens a two-byte sequence that the text's length cuts off, and this time the fault is in
  // the user name.
  EXPECT_THAT(rejection(cat({u32(9), u32(0), text("a"), {1}, text("\xc3"), u64(1), u32(5)})),
              testing::HasSubstr("not UTF-8"));
  // A length beyond the buffer is refused before anything is read or reserved.
  EXPECT_THAT(rejection(cat({u32(9), u32(0), u64(UINT64_MAX), Bytes(8, 'a')})), testing::HasSubstr("more bytes needed"));
  // Nanoseconds carry into the seconds; the sum must fit the seconds of the wall-clock time.
  EXPECT_THAT(rejection(cat({u32(7), u32(0), {0}, u64(UINT64_MAX), u32(1000000000)})),
              testing::HasSubstr("out of range"));
  // The unsigned sum does not wrap here, unlike in the case before; it is one above the signed
  // maximum because of the carried second.
  EXPECT_THAT(rejection(cat({u32(7), u32(0), {0}, u64(INT64_MAX), u32(1000000000)})),
              testing::HasSubstr("out of range"));
  // No carry is involved: the seconds alone are already one too many.
  EXPECT_THAT(rejection(cat({u32(7), u32(0), {0}, u64(std::uint64_t{INT64_MAX} + 1), u32(0)})),
              testing::HasSubstr("out of range"));
}

TEST(Decoding, EveryTruncationIsAShortReadAndTrailingBytesAreIgnored) {
  const Bytes whole = encoded(Event{PolicyEvent{policy::Create{"q", "t"}}, "u", {1, 5}});
  // A prefix of a valid event holds no wrong value, so running out of bytes is the only fault
  // possible wherever the cut falls, even at length 0.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EXPECT_THAT(rejection(Bytes(whole.begin(), whole.begin() + length)), testing::HasSubstr("more bytes needed"))
        << length;
  }
  // ff would be wrong as an index, a presence byte or text, so acceptance shows that the decoder
  // never looks past the timestamp.
  Bytes padded = cat({whole, {0xff, 0xff, 0xff}});
  EXPECT_EQ(rejection(padded), "accepted");
  EXPECT_EQ(SerializedEvent::decode(padded).value(), SerializedEvent::decode(whole).value());
}

TEST(Decoding, CarriedNanosecondsBecomeSeconds) {
  auto decoded = SerializedEvent::decode(cat({u32(7), u32(0), {0}, u64(1), u32(2500000000u)}));
  // 2500000000 nanoseconds hold 2 whole seconds, which join the 1 already there.
  EXPECT_EQ(decoded.value().timestamp, (Timestamp{3, 500000000}));
}

TEST(ArenaEncoding, WritesTheEventStraightIntoTheArena) {
  shmem::ShmemAlloc arena = shmem::ShmemAlloc::create(1 << 20, 1024).value();
  const Event event{DmlRetrieveEvent{dml_retrieve::Select{std::string(100, 'q')}}, "alice", {1, 5}};

  // The texts reach the sink from the event's own storage, in one pass and in field order.
  VectorSink sink;
  ASSERT_TRUE(encode_event(event, sink));
  // Bound by reference on purpose: a copy of the string would have storage of its own and the
  // address check would fail.
  const auto& query = std::get<dml_retrieve::Select>(std::get<DmlRetrieveEvent>(event.event_kind)).query_text;
  EXPECT_THAT(sink.sources, testing::Contains(reinterpret_cast<const std::byte*>(query.data())));
  EXPECT_THAT(sink.sources, testing::Contains(reinterpret_cast<const std::byte*>(event.user_name->data())));

  // And the arena's buffer takes them with no heap allocation on the way.
  const std::uint64_t free_before = arena.free_bytes();
  {
    // The buffer has no storage yet, so every growth happens inside the counted stretch.
    SerializedEvent serialized(arena);
    counting_heap = true;
    heap_allocations = 0;
    auto written = encode_event(event, serialized.buffer());
    // Switched off before the assertions, which may allocate on the heap themselves.
    counting_heap = false;
    ASSERT_TRUE(written);
    EXPECT_EQ(heap_allocations, 0u);
    // The data must lie inside the arena's own range, which rules out a buffer that came from
    // elsewhere.
    const auto* begin = arena.buddy().data_begin();
    const auto* data = reinterpret_cast<const std::byte*>(serialized.bytes().data());
    EXPECT_TRUE(data >= begin && data < begin + arena.buddy().data_size());
    EXPECT_EQ(Bytes(serialized.bytes().begin(), serialized.bytes().end()), sink.bytes);
    EXPECT_EQ(serialized.deserialize().value(), event);
  }
  // The buffer was destroyed at the end of the scope, so the free byte count must be back where it
  // started.
  EXPECT_EQ(arena.free_bytes(), free_before);
}

}  // namespace
}  // namespace norv::audit::events
