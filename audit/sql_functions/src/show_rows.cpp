/*
 * Turns a filter configuration into name and flag rows: the two mode rows first, then the active
 * mode's switches in the order of its name array.
 */
#include "norv/audit/sql_functions/show_rows.hpp"

namespace norv::audit::toml_config::api {
namespace {

// names[i] belongs to flags[i]; the shared N makes arrays of different length a compile error.
template <std::size_t N>
std::vector<std::pair<std::string_view, bool>> rows_of(bool use_importance, const std::array<std::string_view, N>& names,
                                                         const std::array<bool, N>& flags) {
  std::vector<std::pair<std::string_view, bool>> rows{{"use events", !use_importance},
                                                      {"use importance", use_importance}};
  for (std::size_t i = 0; i < N; ++i) rows.emplace_back(names[i], flags[i]);
  return rows;
}

}  // namespace

std::vector<std::pair<std::string_view, bool>> show_rows(const Conf& conf) {
  if (const Conf::Events* events = conf.events()) return rows_of(false, events::kCategoryKeys, events->flags);
  return rows_of(true, events::kImportanceNames, conf.importance()->flags);
}

}  // namespace norv::audit::toml_config::api
