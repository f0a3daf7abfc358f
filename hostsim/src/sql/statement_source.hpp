// The source text of a statement that a session command stands for.
#pragma once

#include <string_view>

#include "scenario/args.hpp"

namespace hostsim::sql {

// "verb arg arg ...", quoted arguments in single quotes; palloc'd.
const char* statement_source(std::string_view verb, const Args& args);

}  // namespace hostsim::sql
