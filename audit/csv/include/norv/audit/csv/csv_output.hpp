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

// Audit events as numbered rows of a CSV file: the current file of `base_path` under
// `rotation_mode`, continued from the largest event id already written beside it.
// Releasing the output writes out what is still buffered, ignoring a failure, and closes it.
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
  // Continues in the file at `path`, keeping the numbering. On failure the output stays on
  // its file. The old file's rows are written out before it is closed, with a WARNING
  // when that fails.
  Result<void, Error> reopen_file(std::string path);

  // The current file, as it was opened.
  const std::string& path() const noexcept { return path_; }

  // Set by the owner when the configuration changes, before it calls reopen_file.
  std::string base_path;
  rotation::RotationMode rotation_mode;

 private:
  CsvOutput(std::string base_path, rotation::RotationMode mode, std::unique_ptr<RowFile> rows, std::string path,
            std::uint64_t last_event_id);

  std::unique_ptr<RowFile> rows_;
  std::string path_;
  std::uint64_t last_event_id_;
  // Reused for each row, so that writing a row allocates nothing once it has grown.
  std::string row_;
};

}  // namespace norv::audit::csv_writer
