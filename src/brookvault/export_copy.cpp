/*
 * Supplies the write step for copy_checked, which reads and checks the pieces and passes on this
 * step's error.
 */
#include "brookvault/export_copy.hpp"

namespace nebrix::export_copy {

std::expected<void, std::string> copy_whole(int source,
                                            const std::vector<table_scan::Piece>& pieces,
                                            std::uint64_t size, unsigned workers,
                                            std::uint64_t piece_bytes, table_save::Writer& out,
                                            staged_file::EarlyWriteback& writeback,
                                            export_pipeline::Tally& tally) {
  // Chunks arrive in file order on the calling thread, so the tally needs no lock.
  return export_pipeline::copy_checked(
      source, pieces, size, workers, piece_bytes,
      [&](export_pipeline::Chunk& c) -> std::expected<void, std::string> {
        if (!out.put(c.text)) {
          return std::unexpected(std::string(write_failed_lead) + out.error_text());
        }
        // Added after put succeeds and before the calls below, which take the running total:
        // chunks of 100 and 50 bytes report 100, then 150.
        tally.bytes += c.text.size();
        writeback.written(tally.bytes);
        export_pipeline::at(export_pipeline::Stage::written, tally.bytes);
        return {};
      });
}

}  // namespace nebrix::export_copy
