/*
 * Builds the JSON text of a backtrace from the symbols up through the frames to the whole
 * document. File names are checked for UTF-8 first, because the library's dump throws on invalid
 * text; symbol names need no check, as they are written as byte numbers. Absent values are written
 * as null, so the keys are the same for each entry, in the order given here.
 */
#include "norv/panic_handler/document.hpp"

#include <nlohmann/json.hpp>

#include "norv/core/utf8.hpp"

namespace norv::panic {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json symbol_json(const BacktraceSymbol& symbol) {
  Json name = nullptr;
  if (symbol.name) {
    // The name "ab" becomes [97, 98], and an empty name becomes [], unlike null for an absent one.
    // The cast keeps high bytes positive: 0xC3 is written as 195.
    name = Json::array();
    for (char byte : *symbol.name) name.push_back(static_cast<std::uint8_t>(byte));
  }
  // The library makes an object of a brace list when each element is a pair that starts with a
  // string.
  return Json{{"name", std::move(name)},
              {"addr", optional_value(symbol.addr)},
              {"filename", optional_value(symbol.filename)},
              {"lineno", optional_value(symbol.lineno)},
              {"colno", optional_value(symbol.colno)}};
}

Json frame_json(const BacktraceFrame& frame) {
  // Null means that no symbols were recorded, an empty array that the list was there but had no
  // entries.
  Json symbols = nullptr;
  if (frame.symbols) {
    symbols = Json::array();
    for (const BacktraceSymbol& symbol : *frame.symbols) symbols.push_back(symbol_json(symbol));
  }
  return Json{{"ip", frame.ip},
              {"symbol_address", frame.symbol_address},
              {"module_base_address", optional_value(frame.module_base_address)},
              {"symbols", std::move(symbols)}};
}

bool all_texts_utf8(const NorvBacktrace& document) {
  // validate yields something when the text is invalid, so a hit means failure.
  if (document.origin && utf8::validate(document.origin->file)) return false;
  for (const BacktraceFrame& frame : document.frames) {
    if (!frame.symbols) continue;
    for (const BacktraceSymbol& symbol : *frame.symbols) {
      if (symbol.filename && utf8::validate(*symbol.filename)) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string, IoError> render_json(const NorvBacktrace& document) {
  if (!all_texts_utf8(document)) return err(IoError::other("path contains invalid UTF-8 characters"));
  Json origin = nullptr;
  if (document.origin) origin = Json{{"file", document.origin->file}, {"line", document.origin->line}};
  Json frames = Json::array();
  for (const BacktraceFrame& frame : document.frames) frames.push_back(frame_json(frame));
  Json json{{"origin", std::move(origin)}, {"backtrace", Json{{"frames", std::move(frames)}}}};
  return json.dump(2);
}

}  // namespace norv::panic
