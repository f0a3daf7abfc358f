// Names, default command tags and log levels of the statement node tags the host knows, and the
// names of its command tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/utility.h"

namespace hostsim::sql {

struct NodeTagInfo {
  std::string_view name;  // "T_CreateRoleStmt"
  NodeTag tag;
  CommandTag default_command;
  LogStmtLevel level;
};

std::optional<NodeTagInfo> node_tag_by_name(std::string_view name);
std::optional<NodeTagInfo> node_tag_info(NodeTag tag);

std::optional<CommandTag> command_tag_by_name(std::string_view name);  // "CMDTAG_CREATE_ROLE"
// The tag as the host shows it to clients: "CREATE ROLE".
std::string command_tag_text(CommandTag tag);

}  // namespace hostsim::sql
