#include "rotatable_path.hpp"

namespace norv::audit::worker {

bool names_a_file(std::string_view path) {
  // Trailing separators and "." components do not name anything of their own.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    return !last.empty() && last != "." && last != "..";
  }
}

}  // namespace norv::audit::worker
