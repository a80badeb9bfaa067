#pragma once
// Starred cloud resources in the `favorites` table. The store keeps `labels` and `data` as the
// JSON text the page sends and never parses them, except the two lookups inside `data`.
//
// Every operation takes the open connection and must run with KvDb::mu held. Failures are one
// sentence: a fixed prefix and the database's own error text (batches also name the row's id).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json_io.hpp"
#include "platform/sqlite/db.hpp"

namespace nebrix::favorites_service {

struct FavoriteRow {
  std::string id;
  std::string user_arn;
  std::string account_id;
  std::string region;
  std::string type;
  std::string resource_id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string note;
  std::string labels = "[]";
  std::int64_t data_version = 1;
  std::string data;

  static constexpr std::string_view json_name = "FavoriteRow";
  static constexpr auto json_fields = std::make_tuple(
      json_io::field("id", &FavoriteRow::id), json_io::field("user_arn", &FavoriteRow::user_arn),
      json_io::field("account_id", &FavoriteRow::account_id),
      json_io::field("region", &FavoriteRow::region), json_io::field("type", &FavoriteRow::type),
      json_io::field("resource_id", &FavoriteRow::resource_id),
      json_io::field("name", &FavoriteRow::name),
      json_io::field("created_at", &FavoriteRow::created_at),
      json_io::field("updated_at", &FavoriteRow::updated_at),
      json_io::field("note", &FavoriteRow::note), json_io::field("labels", &FavoriteRow::labels),
      json_io::field("data_version", &FavoriteRow::data_version),
      json_io::field("data", &FavoriteRow::data));
};

template <class T>
using Result = std::expected<T, std::string>;

// Inserts the row; an existing id keeps its created_at, note and labels.
Result<void> upsert(sqlite::Db& db, const FavoriteRow& row);
// All rows in one transaction, rolled back whole on the first failing row. Answers rows.size().
Result<std::int64_t> upsert_many(sqlite::Db& db, const std::vector<FavoriteRow>& rows);
Result<bool> set_note(sqlite::Db& db, const std::string& id, const std::string& note,
                      const std::string& labels);
Result<bool> remove(sqlite::Db& db, const std::string& id);
// Answers the number of rows deleted (an id given twice counts once).
Result<std::int64_t> delete_many(sqlite::Db& db, const std::vector<std::string>& ids);
Result<std::optional<FavoriteRow>> get_by_id(sqlite::Db& db, const std::string& id);
Result<bool> exists(sqlite::Db& db, const std::string& id);
// A given type filters even when empty; an empty user ARN does not filter. Newest first.
Result<std::vector<FavoriteRow>> list(sqlite::Db& db, const std::optional<std::string>& type,
                                      const std::optional<std::string>& user_arn);
// Rows whose data has a top-level "vpcId" equal to `vpc_id`.
Result<std::vector<FavoriteRow>> list_by_vpc(sqlite::Db& db, const std::string& vpc_id,
                                             const std::optional<std::string>& type,
                                             const std::optional<std::string>& user_arn);
// Route53Zone and Route53Record rows whose data has a top-level "hostedZoneId" equal to `zone_id`.
Result<std::vector<FavoriteRow>> list_by_hosted_zone(sqlite::Db& db, const std::string& zone_id,
                                                     const std::optional<std::string>& user_arn);
// Reads the 13 columns of one selected row by position.
sqlite::Result<FavoriteRow> map_favorite_row(const sqlite::Stmt& st);

}  // namespace nebrix::favorites_service
