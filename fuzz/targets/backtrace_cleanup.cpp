// The backtrace directory's cleanup by age and by count over directories of fuzzed entries
// (regular files, subdirectories, links to a file, dangling links) with fuzzed creation times,
// some unreadable, given through the creation-time seam. What remains is compared with a model.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "norv/fuzz/expect.hpp"
#include "norv/panic_handler/cleanup.hpp"

using norv::fuzz::expect;
namespace fs = std::filesystem;
namespace panic = norv::panic;
using std::chrono::milliseconds;

namespace {

enum class Kind { File, Directory, LinkToFile, DanglingLink };

struct Entry {
  std::string name;
  Kind kind;
  std::optional<panic::FileTime> created;  // absent: the time cannot be read
};

fs::path root;
fs::path directory;
std::map<std::string, std::optional<panic::FileTime>> creation_times;

norv::Result<panic::FileTime, norv::IoError> fuzzed_creation_time(const fs::path& path) {
  auto found = creation_times.find(path.filename().string());
  if (found == creation_times.end() || !found->second) return norv::err(norv::IoError::other("no creation time"));
  return *found->second;
}

bool is_file(Kind kind) { return kind == Kind::File || kind == Kind::LinkToFile; }

void lay_out(const std::vector<Entry>& entries) {
  fs::remove_all(directory);
  fs::create_directory(directory);
  creation_times.clear();
  for (const Entry& e : entries) {
    const fs::path path = directory / e.name;
    switch (e.kind) {
      case Kind::File:
        std::ofstream(path).put('x');
        break;
      case Kind::Directory:
        fs::create_directory(path);
        break;
      case Kind::LinkToFile:
        fs::create_symlink(root / "target", path);
        break;
      case Kind::DanglingLink:
        fs::create_symlink(root / "missing", path);
        break;
    }
    creation_times[e.name] = e.created;
  }
}

std::set<std::string> remaining() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

std::set<std::string> names_except(const std::vector<Entry>& entries, const std::set<std::string>& removed) {
  std::set<std::string> names;
  for (const Entry& e : entries) {
    if (!removed.contains(e.name)) names.insert(e.name);
  }
  return names;
}

// Files created before now - max_age go; an unreadable time anywhere stops it before any removal.
void check_by_age(const std::vector<Entry>& entries, std::chrono::seconds max_age, const panic::FileTime& now) {
  const bool unreadable = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.created; });
  std::set<std::string> removed;
  for (const Entry& e : entries) {
    if (!unreadable && is_file(e.kind) && *e.created < now - max_age) removed.insert(e.name);
  }
  auto result = panic::cleanup_by_age(directory, max_age, fuzzed_creation_time);
  expect(result.has_value() == !unreadable, "fails exactly when a time cannot be read");
  expect(remaining() == names_except(entries, removed), "the expired files went, nothing else");
}

// The oldest entries beyond the count are taken, an unreadable time counting as now; of the
// taken ones the files go.
void check_by_count(std::vector<Entry> entries, std::size_t max_count) {
  std::stable_partition(entries.begin(), entries.end(), [](const Entry& e) { return e.created.has_value(); });
  const auto readable = static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.created.has_value(); }));
  std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(readable),
            [](const Entry& a, const Entry& b) { return *a.created < *b.created; });
  const std::size_t surplus = entries.size() > max_count ? entries.size() - max_count : 0;
  // Which of the unreadable ones are the oldest is not determined.
  if (surplus > readable) return;
  std::set<std::string> removed;
  for (std::size_t i = 0; i < surplus; ++i) {
    if (is_file(entries[i].kind)) removed.insert(entries[i].name);
  }
  auto result = panic::cleanup_by_count(directory, max_count, fuzzed_creation_time);
  expect(result.has_value(), "nothing fails");
  expect(remaining() == names_except(entries, removed), "the oldest files beyond the count went, nothing else");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/tmp/norv-fuzz-cleanup-XXXXXX";
  expect(::mkdtemp(made) != nullptr, "temporary directory");
  root = made;
  directory = root / "backtrace";
  std::ofstream(root / "target").put('x');
  std::atexit([] { fs::remove_all(root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool by_age = input.ConsumeBool();
  const auto limit = input.ConsumeIntegralInRange<unsigned>(0, 12);
  const auto count = input.ConsumeIntegralInRange<unsigned>(0, 12);
  const panic::FileTime now = std::chrono::system_clock::now();
  std::vector<Entry> entries;
  std::set<std::int64_t> ages;
  for (unsigned i = 0; i < count; ++i) {
    Entry e{"e" + std::to_string(i), static_cast<Kind>(input.ConsumeIntegralInRange(0, 3)), std::nullopt};
    if (input.ConsumeIntegralInRange(0, 9) != 0) {
      // Whole seconds and a half, so that a second's worth of running time decides nothing.
      const auto age = input.ConsumeIntegralInRange<std::int64_t>(0, 20);
      // Equal times have no order among themselves.
      if (!by_age && !ages.insert(age).second) return -1;
      e.created = now - std::chrono::seconds(age) - milliseconds(500);
    }
    entries.push_back(std::move(e));
  }
  lay_out(entries);
  if (by_age) {
    check_by_age(entries, std::chrono::seconds(limit), now);
  } else {
    check_by_count(entries, limit);
  }
  return 0;
}
