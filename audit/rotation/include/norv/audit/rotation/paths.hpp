#pragma once

#include <optional>
#include <string>
#include <string_view>

// Paths as the platform reads them: "/" separates components, repeated and trailing
// separators do not count, "." components are dropped except a leading one.
namespace norv::audit::helpers {

// Views into the taken-apart path's text, valid while that text is.
struct PathParts {
  std::string_view stem;
  std::optional<std::string_view> parent;
  std::optional<std::string_view> extension;
};

// The file name's stem and extension (after its last dot, unless that dot starts the name)
// and the directory before it (none for a bare file name). A path without a file name
// (empty, the root, or ending in "..") is an internal failure "missing filename".
PathParts disjoin_path(std::string_view path);

// The directory (with a "/" unless it ends with one), the file name, then "." and the
// extension when one is given and not empty.
std::string join_path(std::optional<std::string_view> directory, std::string_view file_name,
                      std::optional<std::string_view> extension);

// Whether both paths name the same components, whatever their spelling with separators and
// "." components.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace norv::audit::helpers
