// The rotation's path helpers against a model of how the platform reads a path: a leading "/"
// is the root, a leading "." alone or before "/" is the current directory, and otherwise only
// the non-empty components other than "." count. join(disjoin(p)) keeps p's components; paths
// respelled with extra separators and "." components are the same path; a rotated name keeps
// the directory and the extension and puts the mode's marker after the stem.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norv/audit/rotation/paths.hpp"
#include "norv/audit/rotation/rotation_mode.hpp"
#include "norv/core/failure.hpp"
#include "norv/fuzz/expect.hpp"

using norv::fuzz::expect;
namespace helpers = norv::audit::helpers;
namespace rotation = norv::audit::rotation;

namespace {

struct Components {
  bool root = false;
  bool current = false;
  std::vector<std::string> names;  // ".." included
  bool operator==(const Components&) const = default;
};

Components components(std::string_view path) {
  Components c;
  c.root = path.starts_with('/');
  c.current = !c.root && (path == "." || path.starts_with("./"));
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string_view name = path.substr(start, i - start);
    if (!name.empty() && name != ".") c.names.emplace_back(name);
    start = i + 1;
  }
  return c;
}

bool has_file_name(const Components& c) { return !c.names.empty() && c.names.back() != ".."; }

// The same path with its separators doubled and "." components put in, here and there.
std::string respelled(FuzzedDataProvider& input, std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c != '/') continue;
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 1: out += '/'; break;
      case 2: out += "./"; break;
      default: break;
    }
  }
  if (!out.empty() && input.ConsumeBool()) out += input.ConsumeBool() ? "/" : "/.";
  return out;
}

std::optional<helpers::PathParts> disjoined(std::string_view path) {
  try {
    return helpers::disjoin_path(path);
  } catch (const norv::InternalFailure& failure) {
    expect(failure.text() == "missing filename", "the failure names the missing file name");
    return std::nullopt;
  }
}

void check_rotated(rotation::RotationMode mode, std::string_view base, const helpers::PathParts& parts) {
  const std::string rotated = rotation::generate_path(mode, base);
  if (mode == rotation::RotationMode::Off) {
    expect(rotated == base, "off keeps the base path");
    return;
  }
  Components expected = components(base);
  Components got = components(rotated);
  const std::string_view marker_ends[] = {"", "h_of_day", "_of_week", "d_of_month", "_of_year"};
  const std::string_view marker_end = marker_ends[static_cast<std::size_t>(mode)];
  const std::string suffix = parts.extension && !parts.extension->empty() ? "." + std::string(*parts.extension) : "";
  const std::string& name = got.names.back();
  expect(name.starts_with(std::string(parts.stem) + "_") && name.ends_with(std::string(marker_end) + suffix),
         "stem, marker and extension");
  got.names.pop_back();
  expected.names.pop_back();
  expect(got == expected, "the same directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto mode = static_cast<rotation::RotationMode>(input.ConsumeIntegralInRange(0, 4));
  const std::string mode_text = input.ConsumeRandomLengthString(8);
  const std::string path = input.ConsumeRandomLengthString(120);
  const std::string other = respelled(input, path);

  expect(rotation::parse_rotation_mode(rotation::to_text(mode)) == mode, "a mode's text names it");
  if (auto parsed = rotation::parse_rotation_mode(mode_text)) {
    expect(rotation::to_text(*parsed) == mode_text, "only a mode's exact text is read");
  }

  const Components model = components(path);
  expect(helpers::same_path_components(path, other), "respelled, the same path");
  expect(helpers::same_path_components(path, other + "/x") == false, "one more component, another path");

  auto parts = disjoined(path);
  expect(parts.has_value() == has_file_name(model), "a file name exactly when the last component is one");
  if (!parts) return 0;
  const std::string joined = helpers::join_path(parts->parent, parts->stem, parts->extension);
  Components expected = model;
  // A dot that ends the name leaves no extension to put back.
  if (parts->extension && parts->extension->empty()) expected.names.back().pop_back();
  expect(components(joined) == expected, "join(disjoin(p)) keeps the components");
  if (!parts->extension || !parts->extension->empty()) {
    expect(helpers::same_path_components(joined, path), "and is the same path");
  }
  check_rotated(mode, path, *parts);
  return 0;
}
