/*
 * Declares the payload types of the favourites commands, along with the conversion to a service
 * row and the registration entry point. Each payload pairs its members with a compile-time table
 * of JSON keys, which the wrapper in the source file relies on to fill the struct before the
 * service is called. Members of type std::optional may be absent, and what absence means is
 * decided later, in to_row or in the list queries.
 */
#pragma once
// IPC surface of the favourites store: ten async commands, each reading `options` (also as an
// array in field order), locking the shared connection and making one service call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brookvault/favorites_service.hpp"
#include "command_table.hpp"
#include "json_io.hpp"

namespace nebrix::favorites_commands {

// Payload of a single upsert, also nested as the element type of the batch form. Note and labels
// are left out on purpose of the SQL: an upsert of an existing id keeps them, and fav_set_note
// changes them.
struct FavUpsertOptions {
  std::string id;
  std::string user_arn;
  std::string account_id;
  std::optional<std::string> region;
  std::string type;
  std::string resource_id;
  std::optional<std::string> name;
  // Lists sort on this number, highest first, so callers need one unit throughout. It counts only
  // when the id is first inserted; later upserts keep the stored value.
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> data_version;
  // JSON held as text. The vpc and zone lookups read vpcId and hostedZoneId from its top level,
  // and text that isn't valid JSON matches neither.
  std::string data;

  static constexpr std::string_view json_name = "FavUpsertOptions";
  // The order is part of the interface as well as the keys: options sent as an array are matched
  // by position, so a new entry in the middle would shift the meaning of those after it.
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("id", &FavUpsertOptions::id),
                      json_io::field("user_arn", &FavUpsertOptions::user_arn),
                      json_io::field("account_id", &FavUpsertOptions::account_id),
                      json_io::field("region", &FavUpsertOptions::region),
                      json_io::field("type", &FavUpsertOptions::type),
                      json_io::field("resource_id", &FavUpsertOptions::resource_id),
                      json_io::field("name", &FavUpsertOptions::name),
                      json_io::field("created_at", &FavUpsertOptions::created_at),
                      json_io::field("updated_at", &FavUpsertOptions::updated_at),
                      json_io::field("data_version", &FavUpsertOptions::data_version),
                      json_io::field("data", &FavUpsertOptions::data));
};

// Applied as one transaction, so one failing row fails the batch. An empty list is accepted and
// answers 0.
struct FavUpsertManyOptions {
  std::vector<FavUpsertOptions> rows;
  static constexpr std::string_view json_name = "FavUpsertManyOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("rows", &FavUpsertManyOptions::rows));
};

// Both texts are overwritten together; to change just one, send the other's current value along
// with it.
struct FavSetNoteOptions {
  std::string id;
  std::string note;
  std::string labels;
  static constexpr std::string_view json_name = "FavSetNoteOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("id", &FavSetNoteOptions::id),
                      json_io::field("note", &FavSetNoteOptions::note),
                      json_io::field("labels", &FavSetNoteOptions::labels));
};

// FavDeleteOptions, FavGetByIdOptions and FavExistsOptions: one id.
struct FavIdOptions {
  std::string id;
  static constexpr std::string_view json_name = "FavIdOptions";
  static constexpr auto json_fields = std::make_tuple(json_io::field("id", &FavIdOptions::id));
};

// Unknown ids are not errors; they simply add nothing to the count in the reply.
struct FavDeleteManyOptions {
  std::vector<std::string> ids;
  static constexpr std::string_view json_name = "FavDeleteManyOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("ids", &FavDeleteManyOptions::ids));
};

// The filters combine with AND, and with neither the whole table is listed. An empty user_arn
// counts as absent, but an empty type is compared literally.
struct FavListOptions {
  std::optional<std::string> type;
  std::optional<std::string> user_arn;
  static constexpr std::string_view json_name = "FavListOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("type", &FavListOptions::type),
                      json_io::field("user_arn", &FavListOptions::user_arn));
};

struct FavListByVpcOptions {
  std::string vpc_id;
  std::optional<std::string> type;
  std::optional<std::string> user_arn;
  static constexpr std::string_view json_name = "FavListByVpcOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("vpc_id", &FavListByVpcOptions::vpc_id),
                      json_io::field("type", &FavListByVpcOptions::type),
                      json_io::field("user_arn", &FavListByVpcOptions::user_arn));
};

// Has no type member because the query already restricts itself to two Route53 types.
struct FavListByZoneOptions {
  std::string hosted_zone_id;
  std::optional<std::string> user_arn;
  static constexpr std::string_view json_name = "FavListByZoneOptions";
  static constexpr auto json_fields =
      std::make_tuple(json_io::field("hosted_zone_id", &FavListByZoneOptions::hosted_zone_id),
                      json_io::field("user_arn", &FavListByZoneOptions::user_arn));
};

// A new row's shape: region and name "" when absent, data version 1, empty note, labels "[]".
favorites_service::FavoriteRow to_row(const FavUpsertOptions& o);

// fav_upsert, fav_upsert_many, fav_set_note, fav_delete, fav_delete_many, fav_get_by_id,
// fav_exists, fav_list, fav_list_by_vpc, fav_list_by_zone.
void register_commands(CommandTable& table);

}  // namespace nebrix::favorites_commands
