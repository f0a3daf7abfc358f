/*
 * Builds the errors and turns them into text, one fixed sentence per kind followed by the path;
 * the cause is left out of the sentence and reached through source().
 */
#include "norv/flock_wrapper/error.hpp"

#include "norv/core/utf8.hpp"

namespace norv::flock_wrapper {

Error Error::open_file(std::string filename, IoError source) {
  return Error(Kind::OpenFile, std::move(filename), std::move(source));
}

Error Error::lock_file(std::string filename, SystemError source) {
  return Error(Kind::LockFile, std::move(filename), source);
}

Error Error::unlock_file(std::string filename, SystemError source) {
  return Error(Kind::UnlockFile, std::move(filename), source);
}

std::string Error::message() const {
  // A path is any bytes; the message is text.
  const std::string path = utf8::to_lossy(filename_);
  switch (kind_) {
    case Kind::OpenFile:
      return "Could not open file " + path;
    case Kind::LockFile:
      return "Could not lock file " + path;
    case Kind::UnlockFile:
      return "Could not unlock file " + path;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return {};
}

const norv::Error* Error::source() const noexcept {
  // Both causes convert to the common base, so one lambda serves either alternative.
  return std::visit([](const auto& source) -> const norv::Error* { return &source; }, source_);
}

}  // namespace norv::flock_wrapper
