#pragma once
// The S3 commands of the page's file manager: connections, listing, folders, copy and move,
// versions, links, archives, previews, downloads, uploads and bucket insights.
#include "command_table.hpp"

namespace nebrix::s3_commands {

void register_commands(CommandTable& table);

}  // namespace nebrix::s3_commands
