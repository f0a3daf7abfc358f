// The locked filter file as its callers use it: a path of any bytes in the error messages, and
// a file of any content read back through the guard after the rewrite sequence (seek to 0,
// truncate, write). The read appends exactly the UTF-8 texts and leaves the buffer alone
// otherwise.
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "norv/flock_wrapper/error.hpp"
#include "norv/flock_wrapper/flock_file.hpp"
#include "norv/fuzz/expect.hpp"
#include "norv/fuzz/utf8_model.hpp"

using norv::fuzz::expect;
namespace lock_wrapper = norv::flock_wrapper;
namespace model = norv::fuzz::utf8_model;

namespace {

// Set once by LLVMFuzzerInitialize, then shared by every run, which rewrites the same file;
// remove_files reads both at exit.
std::string directory_path;
std::string file_path;

// The file goes first, because rmdir removes only an empty directory. Failures are ignored:
// without a single run there is no file to unlink.
void remove_files() {
  ::unlink(file_path.c_str());
  ::rmdir(directory_path.c_str());
}

void check_messages(const std::string& path) {
  const std::string shown = model::to_lossy(path);
  const auto open = lock_wrapper::Error::open_file(path, norv::IoError::from_errno(ENOENT));
  expect(open.message() == "Could not open file " + shown, "open message shows the path as text");
  expect(open.filename() == path, "the path is kept as it was");
  // Taken from the system error itself, since the wording for EINTR depends on the C library.
  const std::string cause = norv::SystemError(EINTR).message();
  const auto lock = lock_wrapper::Error::lock_file(path, norv::SystemError(EINTR));
  expect(norv::render_with_causes(lock) == "Could not lock file " + shown + "\nCaused by:\n  -> " + cause,
         "lock message with its cause");
  expect(lock_wrapper::Error::unlock_file(path, norv::SystemError(EINTR)).message() == "Could not unlock file " + shown,
         "unlock message");
}

void check_rewrite(const std::string& old_content, const std::string& content, const std::string& prefix) {
  // O_TRUNC drops what the previous run left, so the file holds just old_content before the
  // rewrite.
  const int fd = ::open(file_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  expect(fd >= 0, "file opened");
  expect(::write(fd, old_content.data(), old_content.size()) == static_cast<ssize_t>(old_content.size()),
         "old content written");
  auto guard = lock_wrapper::FlockFileExtension::lock(lock_wrapper::OwnedFd(fd));
  expect(guard.has_value(), "locked");
  // Truncating does not move the file offset, which stands after old_content. Without this seek, 5
  // old bytes and a new "ab" would give five NUL bytes and then "ab".
  expect(guard.value().seek(0).value() == 0, "rewound");
  expect(guard.value().set_len(0).has_value(), "truncated");
  expect(guard.value().write_all(content).has_value(), "written");
  // The write left the offset at the end, where a read would find nothing.
  expect(guard.value().seek(0).value() == 0, "rewound for reading");

  std::string text = prefix;
  auto read = guard.value().read_to_string(text);
  // validate gives a true value for text that is not UTF-8, so this is the refusal branch.
  if (model::validate(content)) {
    expect(!read.has_value() && read.error().message() == "stream did not contain valid UTF-8", "refused as not UTF-8");
    expect(text == prefix, "the buffer is left as it was");
  } else {
    // The count covers only what was read: prefix "ab" and content "xyz" give 3 and "abxyz".
    expect(read.has_value() && read.value() == content.size(), "read the whole file");
    expect(text == prefix + content, "appended, with nothing of the old content");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A writable array, because mkdtemp replaces the X's in place.
  char directory[] = "/tmp/norv-fuzz-lock-XXXXXX";
  expect(::mkdtemp(directory) != nullptr, "temporary directory");
  directory_path = directory;
  file_path = directory_path + "/filter.toml";
  // Registered after both strings were constructed, so it runs before they are destroyed.
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  check_messages(input.ConsumeRandomLengthString(300));
  const std::string prefix = input.ConsumeRandomLengthString(16);
  const std::string old_content = input.ConsumeRandomLengthString(20000);
  // The remaining bytes must come last. Prefix and old content are read into constants first
  // because the evaluation order of arguments is unspecified.
  check_rewrite(old_content, input.ConsumeRemainingBytesAsString(), prefix);
  return 0;
}
