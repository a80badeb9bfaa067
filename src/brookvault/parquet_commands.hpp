#pragma once
// The IPC surface of the Parquet viewer: the open-file map and its handles, and the 26
// `parquet_*` commands. Every command after parquet_open copies the file's handle out of the map
// and works on shared snapshots (the opened file, the match set, the edit overlay), never under
// the map's lock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brookvault/parquet_edit.hpp"
#include "brookvault/parquet_filter.hpp"
#include "brookvault/parquet_service.hpp"
#include "brookvault/table_files.hpp"
#include "command_table.hpp"

namespace nebrix::parquet_commands {

// One open file. Every member but `file`, its `generation` and `ticket` is shared, so copies taken
// out of the map see the same slots; a copy keeps the file it was taken with.
struct Handle {
  parquet_service::OpenFilePtr file;
  // Raised each time `file` is replaced (a save onto it opens it again): the rows of one
  // generation are not those of another.
  std::uint64_t generation = 0;
  // The stamp a read through this copy began under (see parquet_service::begin_read).
  parquet_service::ReadTicket ticket;
  struct MatchSlot {
    std::mutex mu;  // guards set, generation
    std::shared_ptr<const parquet_filter::MatchSet> set;
    std::uint64_t generation = 0;  // of the file `set` was found on
  };
  struct EditSlot {
    std::mutex mu;  // guards overlay
    parquet_edit::OverlayPtr overlay = std::make_shared<parquet_edit::EditOverlay>();
  };
  std::shared_ptr<MatchSlot> matches = std::make_shared<MatchSlot>();
  table_files::Flag filter_cancel = table_files::new_flag();
  table_files::Flag export_cancel = table_files::new_flag();
  table_files::Flag save_cancel = table_files::new_flag();
  std::shared_ptr<EditSlot> edits = std::make_shared<EditSlot>();
};

// Managed state: file id to its handle; the mutex is held for one lookup, insert or removal.
using ParquetState = table_files::Registry<Handle>;

struct EditStatus {
  std::uint64_t cells = 0;
  std::uint64_t rows = 0;
  std::uint64_t deleted = 0;
  std::uint64_t bytes = 0;
  bool readOnly = false;
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("cells", &EditStatus::cells), json_io::field("rows", &EditStatus::rows),
      json_io::field("deleted", &EditStatus::deleted), json_io::field("bytes", &EditStatus::bytes),
      json_io::field("readOnly", &EditStatus::readOnly));
};

// A copy of the handle of `id`, or "No open Parquet file with id '<id>'".
std::expected<Handle, std::string> handle(ParquetState& state, const std::string& id);
// The match set of the file `h` holds; none when there is none or it was found on another
// generation of the file.
std::shared_ptr<const parquet_filter::MatchSet> current_matches(const Handle& h);
parquet_edit::OverlayPtr current_edits(const Handle& h);
// Runs `change` on a copy of the overlay under the edit lock and publishes the copy.
template <class F>
auto edit_overlay(const Handle& h, F&& change) {
  std::lock_guard lock(h.edits->mu);
  auto next = std::make_shared<parquet_edit::EditOverlay>(*h.edits->overlay);
  auto result = change(*next);
  h.edits->overlay = std::move(next);
  return result;
}
std::expected<columnar::Field, std::string> field_at(const parquet_service::OpenFile& file,
                                                     std::uint64_t column);
EditStatus edit_status(const Handle& h);

void register_commands(CommandTable& table);

}  // namespace nebrix::parquet_commands
