#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "norv/audit/filter/conf.hpp"

namespace norv::audit::toml_config::api {

// The rows the show function lists for a filter: the two mode rows, then every switch of the
// active mode in the filter's order.
std::vector<std::pair<std::string_view, bool>> show_rows(const Conf& conf);

}  // namespace norv::audit::toml_config::api
