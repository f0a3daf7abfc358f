#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "norv/audit/csv/error.hpp"
#include "norv/audit/events/model.hpp"
#include "norv/audit/rotation/rotation_mode.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::csv_writer {

class RowFile;
struct Numbering;

// Audit events as numbered rows of a CSV file: the current file of `base_path` under
// `rotation_mode`, continued from the largest event id already written beside it. Other
// outputs may append to the same file, or to another file of the same base path, at the same
// time; no two rows get the same id (see RowFile). Releasing the output writes out what is still buffered, ignoring a failure, and
// closes it.
class CsvOutput {
 public:
  // Opens (or creates) the current file and resumes the numbering.
  static Result<CsvOutput, Error> create(std::string base_path, rotation::RotationMode mode);

  CsvOutput(CsvOutput&&) noexcept;
  CsvOutput& operator=(CsvOutput&&) noexcept;
  ~CsvOutput();

  // Gives the event the next id and buffers its row. The id is used up even when the row
  // cannot be written; nothing is flushed.
  Result<void, Error> add_event(const events::Event& event);
  // Writes the buffered rows to the file; what could not be written stays buffered.
  Result<void, Error> flush();
  // Continues in the file at `path`, keeping the numbering, or after the file's own largest
  // id when that is higher. On failure the output stays on its file. The old file's rows are
  // written out before it is closed, with a WARNING when that fails.
  Result<void, Error> reopen_file(std::string path);

  // The rows still waiting to be written, and forgetting them (for a caller that is leaving
  // and must count what it loses), giving how many there were.
  std::size_t buffered_rows() const noexcept;
  std::size_t drop_buffered() noexcept;

  // The current file, as it was opened.
  const std::string& path() const noexcept { return path_; }

  // Set by the owner when the configuration changes, before it calls reopen_file.
  std::string base_path;
  rotation::RotationMode rotation_mode;

 private:
  CsvOutput(std::string base_path, rotation::RotationMode mode, std::shared_ptr<Numbering> numbering,
            std::unique_ptr<RowFile> rows, std::string path);

  // Before the files, which number their rows with it until they are gone.
  std::shared_ptr<Numbering> numbering_;
  std::unique_ptr<RowFile> rows_;
  std::string path_;
  // Reused for each row, so that writing a row allocates nothing once it has grown.
  std::string row_;
};

}  // namespace norv::audit::csv_writer
