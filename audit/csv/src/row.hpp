#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norv/audit/csv/error.hpp"
#include "norv/audit/events/model.hpp"
#include "norv/core/result.hpp"

namespace norv::audit::csv_writer {

// The header row, terminator included.
inline constexpr std::string_view kHeaderRow =
    "event_id,timestamp,event_name,event_type,user_name,db_name,table_name,query_text,importance\n";

// Appends the event's row, terminator included, to `out`. When the event cannot be a row,
// `out` is left as it was.
Result<void, RowError> append_row(std::string& out, std::uint64_t event_id, const events::Event& event);

}  // namespace norv::audit::csv_writer
