/*
 * Numbers audit events and passes them as CSV rows to a RowFile. Creation derives the current
 * path, opens it and then searches the existing files for the id to continue from. Each event is
 * formatted into the shared buffer row_ before the RowFile gets it, and flushing is a separate
 * step for the caller. Switching files replaces the RowFile and the path but leaves the counter
 * alone.
 */
#include "norv/audit/csv/csv_output.hpp"

#include <limits>
#include <utility>

#include "norv/host_bindings/elog.hpp"
#include "resumption.hpp"
#include "row.hpp"
#include "row_file.hpp"

namespace norv::audit::csv_writer {

namespace elog = bindings::elog;

Result<CsvOutput, Error> CsvOutput::create(std::string base_path, rotation::RotationMode mode) {
  std::string path = rotation::generate_path(mode, base_path);
  auto opened = open_for_appending(path);
  if (!opened) return err(std::move(opened).error());
  // Needs the open file's identity, by which the directory scan skips the file it has already read
  // by path. Both paths are still read here, so they are moved only afterwards.
  const std::uint64_t last_event_id = resume_event_id(base_path, path, opened->identity);
  return CsvOutput(std::move(base_path), mode, std::make_unique<RowFile>(std::move(opened->rows)), std::move(path),
                   last_event_id);
}

CsvOutput::CsvOutput(std::string base, rotation::RotationMode mode, std::unique_ptr<RowFile> rows, std::string path,
                     std::uint64_t last_event_id)
    : base_path(std::move(base)),
      rotation_mode(mode),
      rows_(std::move(rows)),
      path_(std::move(path)),
      last_event_id_(last_event_id) {}

// Defaulted here because the header only declares RowFile, and the unique_ptr needs the complete
// type to delete it.
CsvOutput::CsvOutput(CsvOutput&&) noexcept = default;
CsvOutput& CsvOutput::operator=(CsvOutput&&) noexcept = default;
CsvOutput::~CsvOutput() = default;

Result<void, Error> CsvOutput::add_event(const events::Event& event) {
  // The last id has been given; wrapping to 0 would repeat the whole numbering.
  if (last_event_id_ == std::numeric_limits<std::uint64_t>::max())
    return err(Error::store(path_, RowError::ids_used_up()));
  // Counted before the row is built, so a failure leaves a gap: if the event with id 8 fails, the
  // next one gets 9.
  ++last_event_id_;
  row_.clear();
  if (auto row = append_row(row_, last_event_id_, event); !row) return err(Error::store(path_, row.error()));
  if (auto stored = rows_->append_row(row_); !stored) return err(Error::store(path_, stored.error()));
  return {};
}

Result<void, Error> CsvOutput::flush() {
  if (auto written = rows_->write_out(); !written) return err(Error::flush(path_, written.error()));
  return {};
}

Result<void, Error> CsvOutput::reopen_file(std::string path) {
  auto opened = open_for_appending(path);
  if (!opened) return err(std::move(opened).error());
  // Nothing has changed up to here, which is why a failed open leaves the output as it was. The
  // old rows move to a local, whose end closes the old file after the write below.
  RowFile old_rows = std::exchange(*rows_, std::move(opened->rows));
  const std::string old_path = std::exchange(path_, std::move(path));
  if (auto written = old_rows.write_out(); !written) {
    // Only reported, not returned: the output already runs on the new file.
    elog::report(elog::Level::Warning, elog::Site("norv_audit::csv_writer"),
                 "norv_audit: unable to flush previous CSV file {}: {}", old_path, render_with_causes(written.error()));
  }
  return {};
}

}  // namespace norv::audit::csv_writer
