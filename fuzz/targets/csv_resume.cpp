// Resuming the event ids of a CSV audit file. The largest id must be what a reader of whole CSV
// records finds: records end at a line feed outside quotes, each counts with the number before
// its first comma (Unicode white space trimmed, an optional "+"), blank ones are skipped and a
// record that is not UTF-8 is passed over. The same whatever pieces the text comes in.
//
// The reader from the end must find the same wherever its premises hold: the text is
// well-formed CSV (quotes only round whole fields, doubled inside), it ends with a whole
// record, and ids do not fall. It must refuse an end that is not a line feed, and then the
// whole reading answers. Half of the inputs are rows built as the writer quotes them, with
// rising ids, cut anywhere, so that such texts are common.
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
#include "norv/fuzz/decimal_model.hpp"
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

std::optional<std::uint64_t> number(std::string_view field) { return norv::fuzz::decimal(trim(field)); }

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

std::optional<std::uint64_t> record_id(std::string_view record) {
  const std::string_view first = record.substr(0, record.find(','));
  if (first.size() > kFirstFieldLimit) return std::nullopt;
  return number(first);
}

std::uint64_t model_largest(std::string_view text) {
  std::uint64_t largest = 0;
  for (std::string_view record : records(text)) largest = std::max(largest, record_id(record).value_or(0));
  return largest;
}

// The fields of each record when the whole text is well-formed and ends with a line feed
// (or is empty); none otherwise.
std::optional<std::vector<std::vector<std::string>>> well_formed(std::string_view text) {
  if (!text.empty() && text.back() != '\n') return std::nullopt;
  std::vector<std::vector<std::string>> found;
  std::size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> fields(1);
    for (;;) {
      if (text[i] == '"') {
        for (++i;; ++i) {
          if (i >= text.size()) return std::nullopt;
          if (text[i] != '"') {
            fields.back().push_back(text[i]);
          } else if (i + 1 < text.size() && text[i + 1] == '"') {
            fields.back().push_back('"');
            ++i;
          } else {
            break;
          }
        }
        ++i;
      } else {
        while (text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"') return std::nullopt;
          fields.back().push_back(text[i++]);
        }
      }
      if (text[i] == '\n') break;
      if (text[i] != ',') return std::nullopt;
      ++i;
      fields.emplace_back();
    }
    ++i;
    found.push_back(std::move(fields));
  }
  return found;
}

// Where the reader from the end must answer: the last record with an id, and its second field.
std::optional<csv_reader::LastRecord> model_last(std::string_view text) {
  const auto fields = well_formed(text);
  if (!fields) return std::nullopt;
  const std::vector<std::string_view> whole = records(text);
  csv_reader::LastRecord last;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const std::optional<std::uint64_t> id = record_id(whole[i]);
    if (!id) continue;
    if (*id < last.id) return std::nullopt;  // falling ids: outside the premises
    last = {*id, (*fields)[i].size() > 1 ? (*fields)[i][1] : std::string()};
  }
  return last;
}

// A field as the writer writes it: quoted when it holds a comma, a quote or a line break.
void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  out += '"';
}

std::string built_rows(FuzzedDataProvider& input) {
  std::string text = "event_id,timestamp,query_text\n";
  std::uint64_t id = input.ConsumeIntegral<std::uint32_t>();
  for (int rows = input.ConsumeIntegralInRange(0, 12); rows > 0; --rows) {
    id += input.ConsumeIntegralInRange(0, 3);
    text += std::to_string(id) + ",";
    append_field(text, input.ConsumeRandomLengthString(24));
    text += ',';
    append_field(text, input.ConsumeRandomLengthString(60));
    text += '\n';
  }
  return text;
}

int memory_file(std::string_view text) {
  const int fd = ::memfd_create("csv", MFD_CLOEXEC);
  expect(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "memory file");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::uint64_t from_descriptor(std::string_view text) {
  const int fd = memory_file(text);
  const std::uint64_t largest = csv_reader::largest_event_id_in_descriptor(fd);
  ::close(fd);
  return largest;
}

void check_from_the_end(std::string_view text, std::uint64_t expected) {
  const std::optional<csv_reader::LastRecord> tail = csv_reader::last_record_of_text(text);
  if (const std::optional<csv_reader::LastRecord> model = model_last(text)) {
    expect(tail.has_value(), "a well-formed end is read from the end");
    expect(*tail == *model && tail->id == expected, "the last record found from the end");
  }
  if (!text.empty() && text.back() != '\n') expect(!tail.has_value(), "an end without a line feed is refused");
  const int fd = memory_file(text);
  const std::optional<csv_reader::LastRecord> from_file = csv_reader::last_record_from_end(fd);
  expect(from_file == tail, "the same from a file, read backwards in chunks");
  if (!tail || model_last(text)) expect(csv_reader::largest_event_id_of_file(fd) == expected, "the quick resumption");
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> cuts;
  for (int i = input.ConsumeIntegralInRange(0, 6); i > 0; --i) cuts.push_back(input.ConsumeIntegral<std::uint16_t>());
  std::string text;
  if (input.ConsumeBool()) {
    text = built_rows(input);
    // A writer that died part-way leaves any prefix.
    if (input.ConsumeBool()) text.resize(input.ConsumeIntegralInRange<std::size_t>(0, text.size()));
  } else {
    text = input.ConsumeRemainingBytesAsString();
  }
  const std::uint64_t expected = model_largest(text);
  check_from_the_end(text, expected);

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
