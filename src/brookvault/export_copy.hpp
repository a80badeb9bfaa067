#pragma once
// The whole-file copy of the CSV and JSON Lines exports: when an export would reproduce the file
// as indexed, its bytes go to the target as they are, checked against the index's digests as
// they pass. One writer for both, so both word a failure alike.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/export_pipeline.hpp"
#include "brookvault/staged_file.hpp"
#include "brookvault/table_save.hpp"
#include "brookvault/table_scan.hpp"

namespace nebrix::export_copy {

// What a failed write of the copy answers, before the system's reason.
inline constexpr std::string_view write_failed_lead = "Could not write the export: ";

// Copies the `size` bytes of the file open as `source`, whose digests are `pieces`, through
// `out`, read by `workers` in runs of about `piece_bytes`. Each chunk written is added to
// `tally.bytes`, told to `writeback` and passes export_pipeline::Stage::written. A file that no
// longer matches its digests answers table_files::export_refused_text; a failed read or write
// write_failed_lead and the system's reason.
std::expected<void, std::string> copy_whole(int source,
                                            const std::vector<table_scan::Piece>& pieces,
                                            std::uint64_t size, unsigned workers,
                                            std::uint64_t piece_bytes, table_save::Writer& out,
                                            staged_file::EarlyWriteback& writeback,
                                            export_pipeline::Tally& tally);

}  // namespace nebrix::export_copy
