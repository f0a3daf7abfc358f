#include "norv/audit/csv/csv_output.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "norv/host_bindings/elog.hpp"
#include "row.hpp"
#include "row_file.hpp"

namespace norv::audit::csv_writer {

namespace elog = bindings::elog;

Result<CsvOutput, Error> CsvOutput::create(std::string base_path, rotation::RotationMode mode) {
  std::string path = rotation::generate_path(mode, base_path);
  auto numbering = std::make_shared<Numbering>();
  // Opened first: what another writer appends after this point makes the file's size differ
  // from the one seen here, and the rows are numbered again at their write-out.
  auto opened = open_for_appending(path, base_path, numbering);
  if (!opened) return err(std::move(opened).error());
  numbering->last_event_id = opened->largest_event_id_in_stem();
  return CsvOutput(std::move(base_path), mode, std::move(numbering), std::make_unique<RowFile>(std::move(opened).value()),
                   std::move(path));
}

CsvOutput::CsvOutput(std::string base, rotation::RotationMode mode, std::shared_ptr<Numbering> numbering,
                     std::unique_ptr<RowFile> rows, std::string path)
    : base_path(std::move(base)),
      rotation_mode(mode),
      numbering_(std::move(numbering)),
      rows_(std::move(rows)),
      path_(std::move(path)) {}

// Defaulted here because the header only declares RowFile, and the unique_ptr needs the complete
// type to delete it.
CsvOutput::CsvOutput(CsvOutput&&) noexcept = default;
CsvOutput& CsvOutput::operator=(CsvOutput&&) noexcept = default;
CsvOutput::~CsvOutput() = default;

Result<void, Error> CsvOutput::add_event(const events::Event& event) {
  // The last id has been given; wrapping to 0 would repeat the whole numbering.
  std::uint64_t& last = numbering_->last_event_id;
  if (last == std::numeric_limits<std::uint64_t>::max()) return err(Error::store(path_, RowError::ids_used_up()));
  ++last;
  row_.clear();
  if (auto row = append_row(row_, last, event); !row) return err(Error::store(path_, row.error()));
  if (auto stored = rows_->append_row(row_, last); !stored) return err(Error::store(path_, stored.error()));
  return {};
}

Result<void, Error> CsvOutput::flush() {
  if (auto written = rows_->write_out(); !written) return err(Error::flush(path_, written.error()));
  return {};
}

Result<void, Error> CsvOutput::reopen_file(std::string path) {
  auto opened = open_for_appending(path, base_path, numbering_);
  if (!opened) return err(std::move(opened).error());
  // A row that another writer put there first must not be followed by a lower id.
  numbering_->last_event_id = std::max(numbering_->last_event_id, opened->largest_event_id_in_file());
  RowFile old_rows = std::exchange(*rows_, std::move(opened).value());
  const std::string old_path = std::exchange(path_, std::move(path));
  if (auto written = old_rows.write_out(); !written) {
    elog::report(elog::Level::Warning, elog::Site("norv_audit::csv_writer"),
                 "norv_audit: unable to flush previous CSV file {}: {}", old_path, render_with_causes(written.error()));
  }
  return {};
}

std::size_t CsvOutput::buffered_rows() const noexcept { return rows_->buffered_rows(); }

std::size_t CsvOutput::drop_buffered() noexcept { return rows_->drop_buffered(); }

}  // namespace norv::audit::csv_writer
