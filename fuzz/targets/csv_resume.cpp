// Resuming the event ids of a CSV audit file. The largest id must be what a reader of whole CSV
// records finds: records end at a line feed outside quotes, each counts with the number before
// its first comma (Unicode white space trimmed, an optional "+"), blank ones are skipped and the
// first record that is not UTF-8 ends the reading. The same whatever pieces the text comes in.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norv/audit/csv/csv_reader.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace csv_reader = norv::audit::csv_reader;

namespace {

constexpr std::size_t kFirstFieldLimit = 4096;

// Unicode's White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) text.remove_prefix(space.size()), trimmed = true;
      if (text.ends_with(space)) text.remove_suffix(space.size()), trimmed = true;
    }
  }
  return text;
}

std::optional<std::uint64_t> number(std::string_view field) {
  field = trim(field);
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The records of a CSV text: a quote at the start of a field opens a quoted part, in which a
// doubled quote stands for itself and line feeds are data; after its closing quote the field
// goes on unquoted.
std::vector<std::string_view> records(std::string_view text) {
  enum class At { FieldStart, Plain, InQuotes, AfterQuote };
  std::vector<std::string_view> found;
  std::size_t start = 0;
  At at = At::FieldStart;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (at == At::InQuotes) {
      if (c == '"') at = At::AfterQuote;
      continue;
    }
    if (at == At::AfterQuote && c == '"') {
      at = At::InQuotes;
      continue;
    }
    if (c == '\n') {
      found.push_back(text.substr(start, i - start));
      start = i + 1;
      at = At::FieldStart;
    } else if (c == ',') {
      at = At::FieldStart;
    } else {
      at = c == '"' && at == At::FieldStart ? At::InQuotes : At::Plain;
    }
  }
  if (start < text.size()) found.push_back(text.substr(start));
  return found;
}

std::uint64_t model_largest(std::string_view text) {
  std::uint64_t largest = 0;
  for (std::string_view record : records(text)) {
    if (norv::fuzz::utf8_model::validate(record)) break;
    const std::string_view first = record.substr(0, record.find(','));
    if (first.size() > kFirstFieldLimit) continue;
    largest = std::max(largest, number(first).value_or(0));
  }
  return largest;
}

std::uint64_t from_descriptor(std::string_view text) {
  const int fd = ::memfd_create("csv", MFD_CLOEXEC);
  expect(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "memory file");
  ::lseek(fd, 0, SEEK_SET);
  const std::uint64_t largest = csv_reader::largest_event_id_in_descriptor(fd);
  ::close(fd);
  return largest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> cuts;
  for (int i = input.ConsumeIntegralInRange(0, 6); i > 0; --i) cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::uint64_t expected = model_largest(text);

  expect(csv_reader::largest_event_id(text) == expected, "largest id of the whole text");
  csv_reader::LargestIdScanner scanner;
  std::sort(cuts.begin(), cuts.end());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    cut = std::min(cut, text.size());
    if (cut < at) continue;
    scanner.feed(std::string_view(text).substr(at, cut - at));
    at = cut;
  }
  scanner.feed(std::string_view(text).substr(at));
  scanner.finish();
  expect(scanner.largest() == expected, "the same in pieces");
  expect(from_descriptor(text) == expected, "the same from a file");

  const std::string line = text.substr(0, text.find('\n'));
  auto parsed = csv_reader::parse_first_field_as_number(line);
  const auto model_number = number(std::string_view(line).substr(0, line.find(',')));
  if (!norv::fuzz::utf8_model::validate(line)) {
    expect(parsed.has_value() == model_number.has_value() && (!parsed || parsed.value() == *model_number),
           "first field as a number");
  }
  return 0;
}
