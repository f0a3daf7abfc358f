// The backtrace document: any frames, symbol names of any bytes and texts that may not be
// UTF-8. A document with a non-UTF-8 text is refused; any other parses back with nlohmann-json
// to the same values, keys in their fixed order, absent values as null.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"
#include "norv/panic_handler/document.hpp"

using norv::fuzz::expect;
using Json = nlohmann::ordered_json;
namespace panic = norv::panic;

namespace {

// Spends one bool on presence, so absent and zero are both reachable.
template <class T>
std::optional<T> maybe(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) return std::nullopt;
  return input.ConsumeIntegral<T>();
}

std::optional<std::string> maybe_text(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) return std::nullopt;
  return input.ConsumeRandomLengthString(40);
}

// Texts may hold any bytes, so some documents cannot be rendered. Draws happen in a fixed order,
// also inside the braces, where C++ evaluates left to right; the same input therefore gives the
// same document.
panic::NorvBacktrace document_from(FuzzedDataProvider& input) {
  panic::NorvBacktrace document;
  if (input.ConsumeBool()) document.origin = panic::BacktraceOrigin{input.ConsumeRandomLengthString(60), input.ConsumeIntegral<std::uint32_t>()};
  const auto frames = input.ConsumeIntegralInRange(0, 8);
  for (int f = 0; f < frames; ++f) {
    panic::BacktraceFrame frame;
    frame.ip = input.ConsumeIntegral<std::uint64_t>();
    frame.symbol_address = input.ConsumeIntegral<std::uint64_t>();
    frame.module_base_address = maybe<std::uint64_t>(input);
    // Absent symbols and an empty list are different cases: the first must come out as null, the
    // second as [].
    if (input.ConsumeBool()) {
      frame.symbols.emplace();
      const auto symbols = input.ConsumeIntegralInRange(0, 3);
      for (int s = 0; s < symbols; ++s) {
        frame.symbols->push_back({maybe_text(input), maybe<std::uint64_t>(input), maybe_text(input),
                                  maybe<std::uint32_t>(input), maybe<std::uint32_t>(input)});
      }
    }
    document.frames.push_back(std::move(frame));
  }
  return document;
}

// Says whether rendering should succeed. Symbol names are left out, because they are written as
// byte arrays and need no valid encoding. validate returns the error, so a value means bad text.
bool texts_are_utf8(const panic::NorvBacktrace& document) {
  namespace model = norv::fuzz::utf8_model;
  if (document.origin && model::validate(document.origin->file)) return false;
  for (const auto& frame : document.frames) {
    // An unresolved frame counts as having no symbols.
    for (const auto& symbol : frame.symbols.value_or(std::vector<panic::BacktraceSymbol>{})) {
      if (symbol.filename && model::validate(*symbol.filename)) return false;
    }
  }
  return true;
}

// Comparing the whole list checks order and also catches missing or extra keys; ordered_json keeps
// the order of the text, where the plain json type would sort it.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// An absent value must be null, while a present 0 must be the number 0.
template <class T>
bool same(const Json& value, const std::optional<T>& expected) {
  return expected ? value == Json(*expected) : value.is_null();
}

void expect_symbol(const Json& json, const panic::BacktraceSymbol& symbol) {
  expect(keys_of(json) == std::vector<std::string>{"name", "addr", "filename", "lineno", "colno"}, "symbol keys");
  if (symbol.name) {
    // Through uint8_t the name a followed by byte 0xFF is expected as [97, 255], without negative
    // numbers where char is signed.
    std::vector<std::uint8_t> bytes(symbol.name->begin(), symbol.name->end());
    expect(json["name"] == Json(bytes), "the name as its bytes");
  } else {
    expect(json["name"].is_null(), "no name");
  }
  expect(same(json["addr"], symbol.addr) && same(json["filename"], symbol.filename) &&
             same(json["lineno"], symbol.lineno) && same(json["colno"], symbol.colno),
         "symbol values");
}

void expect_document(const Json& json, const panic::NorvBacktrace& document) {
  // Keys are compared before any lookup, since operator[] on a const Json requires the key to
  // exist.
  expect(keys_of(json) == std::vector<std::string>{"origin", "backtrace"}, "document keys");
  if (document.origin) {
    expect(keys_of(json["origin"]) == std::vector<std::string>{"file", "line"}, "origin keys");
    expect(json["origin"]["file"] == document.origin->file && json["origin"]["line"] == document.origin->line,
           "origin");
  } else {
    expect(json["origin"].is_null(), "no origin");
  }
  expect(keys_of(json["backtrace"]) == std::vector<std::string>{"frames"}, "backtrace keys");
  const Json& frames = json["backtrace"]["frames"];
  // The size check keeps the indexing below in range.
  expect(frames.is_array() && frames.size() == document.frames.size(), "one object per frame");
  for (std::size_t i = 0; i < document.frames.size(); ++i) {
    const auto& frame = document.frames[i];
    const Json& f = frames[i];
    expect(keys_of(f) == std::vector<std::string>{"ip", "symbol_address", "module_base_address", "symbols"},
           "frame keys");
    expect(f["ip"] == frame.ip && f["symbol_address"] == frame.symbol_address &&
               same(f["module_base_address"], frame.module_base_address),
           "frame values");
    if (!frame.symbols) {
      expect(f["symbols"].is_null(), "unresolved frame");
      continue;
    }
    expect(f["symbols"].is_array() && f["symbols"].size() == frame.symbols->size(), "one object per symbol");
    for (std::size_t s = 0; s < frame.symbols->size(); ++s) expect_symbol(f["symbols"][s], (*frame.symbols)[s]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const panic::NorvBacktrace document = document_from(input);
  auto rendered = panic::render_json(document);
  // Both directions count: accepting a bad text aborts just as refusing a good document does.
  expect(rendered.has_value() == texts_are_utf8(document), "refused exactly for texts that are not UTF-8");
  if (!rendered) {
    expect(rendered.error().message() == "path contains invalid UTF-8 characters", "refusal message");
    return 0;
  }
  const std::string& text = rendered.value();
  // Checked on the raw text, because the parser accepts trailing whitespace.
  expect(!text.empty() && text.back() == '}', "no line end after the last brace");
  // Malformed JSON makes parse throw; nothing here catches it, so the run ends as a crash.
  expect_document(Json::parse(text), document);
  return 0;
}
