#pragma once
// Exports of an open JSON Lines file to JSON Lines or CSV: chosen lines and columns streamed
// through a private temporary beside the target, renamed into place once complete or stopped (then
// with the rows written so far, whole; a whole-file copy is never stopped). They run through
// export_pipeline, every byte read checked against the index's digests: a file changed under the
// export, even when put back, fails with table_files::export_refused_text.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "brookvault/csv_export.hpp"
#include "brookvault/export_pipeline.hpp"
#include "brookvault/jsonl_service.hpp"
#include "brookvault/line_budget.hpp"
#include "platform/runtime/channel.hpp"

namespace nebrix::jsonl_export {

using csv_export::ExportFormat;
using csv_export::ExportOptions;
using csv_export::ExportOutcome;

std::string csv_field(std::string_view text);
// The line numbers an export writes, ascending (the export itself walks them without a list).
std::vector<std::uint64_t> selected_lines(const jsonl_service::OpenFile& file,
                                          const ExportOptions& options);
// Rows are made by `workers` threads (0 picks the filter's count) and written in line order.
// `budget` and `lines`: what the run's buffers and its long lines take from (none: the process's
// export budget and line budget).
struct Tuning {
  unsigned workers = 0;
  export_pipeline::Budget* budget = nullptr;
  line_budget::Budget* lines = nullptr;
};
std::expected<ExportOutcome, std::string> run_tuned(const jsonl_service::OpenFile& file,
                                                    const ExportOptions& options,
                                                    const std::atomic<bool>& cancel,
                                                    const runtime::Channel& channel, Tuning tuning);
std::expected<ExportOutcome, std::string> run(const jsonl_service::OpenFile& file,
                                              const ExportOptions& options,
                                              const std::atomic<bool>& cancel,
                                              const runtime::Channel& channel,
                                              unsigned workers = 0);

}  // namespace nebrix::jsonl_export
