/*
 * Works on the text of a path alone: nothing here asks the file system or folds "..". components()
 * is the one reading that disjoin_path and same_path_components share, and trim_back cuts the
 * parent directory as a slice of the original text. Only join_path builds a new string.
 */
#include "norv/audit/rotation/paths.hpp"

#include <algorithm>
#include <vector>

#include "norv/core/failure.hpp"

namespace norv::audit::helpers {
namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };

struct Component {
  Kind kind;
  std::string_view text;  // a view into the parsed path
};

// The root or a leading "." come before the body of the path, and are never trimmed from it.
std::size_t body_start(std::string_view path) {
  if (path.starts_with('/')) return 1;
  // Only a "." standing alone or before a slash counts here; ".." and ".audit" are ordinary first
  // pieces.
  if (path == "." || path.starts_with("./")) return 1;
  return 0;
}

std::vector<Component> components(std::string_view path) {
  std::vector<Component> parts;
  if (path.starts_with('/')) {
    parts.push_back({Kind::Root, path.substr(0, 1)});
  } else if (body_start(path) == 1) {
    parts.push_back({Kind::CurDir, path.substr(0, 1)});
  }
  std::size_t pos = body_start(path);
  // The bound is inclusive because pos moves to end + 1: after the last piece it is size + 1 and
  // the loop ends, while pos == size gives an empty piece that is skipped. "/x//a" yields Root,
  // "x" and "a".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    if (piece == "..") {
      parts.push_back({Kind::ParentDir, piece});
    } else if (!piece.empty() && piece != ".") {
      parts.push_back({Kind::Normal, piece});
    }
    pos = end + 1;
  }
  return parts;
}

// Drops the trailing separators and "." components that follow the last real component.
std::string_view trim_back(std::string_view path) {
  const std::size_t start = body_start(path);
  while (path.size() > start) {
    std::size_t slash = path.rfind('/');
    std::size_t piece_start = slash == std::string_view::npos || slash < start ? start : slash + 1;
    std::string_view piece = path.substr(piece_start);
    if (!piece.empty() && piece != ".") break;
    // The slash before the piece goes too, unless the piece opens the body: "/x/./" becomes "/x/."
    // and then "/x". Each pass removes at least one character, so the loop ends.
    path.remove_suffix(piece.size() + (piece_start > start ? 1 : 0));
  }
  return path;
}

}  // namespace

PathParts disjoin_path(std::string_view path) {
  std::vector<Component> parts = components(path);
  // An empty path has no components, so the emptiness test must come before back().
  check(!parts.empty() && parts.back().kind == Kind::Normal, "missing filename");
  std::string_view file_name = parts.back().text;

  PathParts result{.stem = file_name};
  // file_name is a view into path, so the pointer difference is its offset: 4 in "/x//audit.csv",
  // where the slice "/x//" is then trimmed to "/x".
  std::string_view parent = trim_back(path.substr(0, static_cast<std::size_t>(file_name.data() - path.data())));
  if (!parent.empty()) result.parent = parent;

  std::size_t dot = file_name.rfind('.');
  // "audit." gets an empty extension, not an absent one; join_path treats both alike.
  if (dot != std::string_view::npos && dot != 0) {
    result.stem = file_name.substr(0, dot);
    result.extension = file_name.substr(dot + 1);
  }
  return result;
}

std::string join_path(std::optional<std::string_view> directory, std::string_view file_name,
                      std::optional<std::string_view> extension) {
  std::string path;
  if (directory) {
    path = *directory;
    if (!path.empty() && !path.ends_with('/')) path += '/';
  }
  path += file_name;
  if (extension && !extension->empty()) {
    path += '.';
    path += *extension;
  }
  return path;
}

bool same_path_components(std::string_view a, std::string_view b) {
  std::vector<Component> left = components(a);
  std::vector<Component> right = components(b);
  // Giving both ends makes the lengths count too, so "/x" does not match "/x/audit.csv".
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const Component& l, const Component& r) {
                      return l.kind == r.kind && (l.kind == Kind::Root || l.kind == Kind::CurDir || l.text == r.text);
                    });
}

}  // namespace norv::audit::helpers
