/*
 * Joins the verb and the arguments in a std::string, then copies the text with its terminator into
 * palloc'd memory, because the string dies on return.
 */
#include "statement_source.hpp"

#include <cstring>
#include <string>

#include "host/memory.h"

namespace hostsim::sql {

const char* statement_source(std::string_view verb, const Args& args) {
  std::string text(verb);
  for (const Value& arg : args) {
    text += ' ';
    text += arg.is_null ? "NULL" : arg.quoted ? "'" + arg.text + "'" : arg.text;
  }
  auto* source = static_cast<char*>(palloc(text.size() + 1));
  std::memcpy(source, text.c_str(), text.size() + 1);
  return source;
}

}  // namespace hostsim::sql
