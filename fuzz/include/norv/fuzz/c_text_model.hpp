#pragma once

#include <string>
#include <string_view>

// What the C-safe message text must hold, and what the host's printf-style report prints of it.
namespace norv::fuzz::c_text_model {

// '%' and '\' doubled, NUL shown as 0x14; without the terminator.
inline std::string escaped(std::string_view text) {
  std::string out;
  for (char byte : text) {
    if (byte == '%' || byte == '\\') out.push_back(byte);
    out.push_back(byte == '\0' ? '\x14' : byte);
  }
  return out;
}

// The host's format prints "%%" as one '%' and passes backslashes through.
inline std::string printed(std::string_view text) {
  std::string out;
  for (char byte : text) out.push_back(byte == '\0' ? '\x14' : byte);
  std::string doubled;
  for (char byte : out) {
    if (byte == '\\') doubled.push_back(byte);
    doubled.push_back(byte);
  }
  return doubled;
}

}  // namespace norv::fuzz::c_text_model
