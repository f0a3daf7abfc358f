/*
 * Builds the one-line text of an event by appending to a single string from front to back.
 * debug_rendering writes the frame and visits twice, first the kind and then the variant inside
 * it, and render_variant walks that variant's kFields. Overloads of render_value separate plain
 * from optional texts, and both end in render_text, which does the quoting and escaping.
 */
#include "norv/audit/events/render.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <iterator>
#include <string_view>
#include <tuple>
#include <variant>

#include <fmt/format.h>

namespace norv::audit::events {
namespace {

// What a terminal would not show as a glyph of its own: controls, format characters, private
// use, unassigned code points and every separator but the plain space.
bool is_printable(UChar32 c) {
  // The plain space is in the space separator category too, so it has to be let through before the
  // switch.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void render_text(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  out += '"';
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c;
    // Moves `at` past one whole sequence and leaves c negative when it is ill-formed; `start`
    // keeps where the sequence began.
    U8_NEXT(bytes, at, length, c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0) {
          // Texts are UTF-8; should a stray byte slip in, it shows as the replacement character.
          out += "\xEF\xBF\xBD";
        } else if (is_printable(c)) {
          // Copies the original bytes of the character, which may be several, rather than encoding
          // c again.
          out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        } else {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
  out += '"';
}

void render_value(std::string& out, const Text& text) { render_text(out, text); }

// An absent text shows as None and an empty one as Some(""), so the two stay distinguishable.
void render_value(std::string& out, const OptionalText& text) {
  if (!text) {
    out += "None";
    return;
  }
  out += "Some(";
  render_text(out, *text);
  out += ')';
}

template <class Variant>
void render_variant(std::string& out, const Variant& variant) {
  out += Variant::kName;
  // A variant without fields is rendered as its bare name, with no braces.
  if constexpr (std::tuple_size_v<std::remove_const_t<decltype(Variant::kFields)>> > 0) {
    out += " { ";
    // Empty before the first field and a comma after it, so no comma leads or trails.
    const char* separator = "";
    std::apply(
        [&](const auto&... field) {
          ((out += separator, out += field.name, out += ": ", render_value(out, variant.*(field.member)),
            separator = ", "),
           ...);
        },
        Variant::kFields);
    out += " }";
  }
}

}  // namespace

std::string debug_rendering(const Event& event) {
  std::string out = "Event { event_kind: ";
  out += kind_info(event.event_kind).name;
  out += '(';
  std::visit([&](const auto& payload) { std::visit([&](const auto& v) { render_variant(out, v); }, payload); },
             event.event_kind);
  out += "), user_name: ";
  render_value(out, event.user_name);
  fmt::format_to(std::back_inserter(out), ", timestamp: SystemTime {{ tv_sec: {}, tv_nsec: {} }} }}",
                 event.timestamp.tv_sec, event.timestamp.tv_nsec);
  return out;
}

}  // namespace norv::audit::events
