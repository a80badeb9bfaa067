/*
 * Registers the S3 commands in a command table and translates between their calls and the S3
 * service, transfer, upload, archive and insight functions. A handler reads its arguments first,
 * then finds the connection's service, client or credentials in the shared call state, runs one
 * operation and turns the outcome into a reply or an error text. Most commands take an "options"
 * record through add_on_service, while others read separate arguments or, for an upload part,
 * request headers and a raw body. Apart from the connection commands and an abort, a command needs
 * s3_connect to have stored its connection first. Uploads also share session state, so a begin
 * must come before the parts, and a finish or an abort ends the sequence.
 */
#include "brookvault/s3_commands.hpp"

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/s3_archive.hpp"
#include "brookvault/s3_insights.hpp"
#include "brookvault/s3_service.hpp"
#include "brookvault/s3_transfer.hpp"
#include "brookvault/s3_upload.hpp"
#include "logging.hpp"

namespace nebrix::s3_commands {

namespace {

using json_io::field;

// Absent optional fields are handed to list_objects as they are; no default is filled in here.
struct S3ListObjectsOptions {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::int32_t> max_keys;
  std::optional<std::string> continuation_token;
  static constexpr std::string_view json_name = "S3ListObjectsOptions";
  static constexpr auto json_fields =
      std::tuple{field("bucket", &S3ListObjectsOptions::bucket),
                 field("prefix", &S3ListObjectsOptions::prefix),
                 field("max_keys", &S3ListObjectsOptions::max_keys),
                 field("continuation_token", &S3ListObjectsOptions::continuation_token)};
};

// The lifetime counts seconds. When expires_in_secs is absent the handler uses 3600, which is one
// hour.
struct S3PresignedUrlOptions {
  std::string bucket;
  std::string key;
  std::optional<std::uint64_t> expires_in_secs;
  static constexpr std::string_view json_name = "S3PresignedUrlOptions";
  static constexpr auto json_fields = std::tuple{
      field("bucket", &S3PresignedUrlOptions::bucket), field("key", &S3PresignedUrlOptions::key),
      field("expires_in_secs", &S3PresignedUrlOptions::expires_in_secs)};
};

// The options records carry a json_name, since they are read from arguments and errors quote it.
// The field strings are what callers send, so renaming one breaks existing calls even when the
// member keeps its name.
struct S3DeleteOptions {
  std::string bucket;
  std::string key;
  static constexpr std::string_view json_name = "S3DeleteOptions";
  static constexpr auto json_fields =
      std::tuple{field("bucket", &S3DeleteOptions::bucket), field("key", &S3DeleteOptions::key)};
};

// The handler moves keys out of this record, so the list must not be read again after the call to
// delete_objects.
struct S3DeleteMultipleOptions {
  std::string bucket;
  std::vector<std::string> keys;
  static constexpr std::string_view json_name = "S3DeleteMultipleOptions";
  static constexpr auto json_fields = std::tuple{field("bucket", &S3DeleteMultipleOptions::bucket),
                                                 field("keys", &S3DeleteMultipleOptions::keys)};
};

struct S3CreateFolderOptions {
  std::string bucket;
  std::string folder_key;
  static constexpr std::string_view json_name = "S3CreateFolderOptions";
  static constexpr auto json_fields =
      std::tuple{field("bucket", &S3CreateFolderOptions::bucket),
                 field("folder_key", &S3CreateFolderOptions::folder_key)};
};

struct S3DeleteFolderOptions {
  std::string bucket;
  std::string prefix;
  static constexpr std::string_view json_name = "S3DeleteFolderOptions";
  static constexpr auto json_fields = std::tuple{field("bucket", &S3DeleteFolderOptions::bucket),
                                                 field("prefix", &S3DeleteFolderOptions::prefix)};
};

// This record is only written as a reply and never parsed from arguments, so it has no json_name.
struct DeleteFolderResult {
  std::uint64_t deleted_count = 0;
  static constexpr auto json_fields =
      std::tuple{field("deleted_count", &DeleteFolderResult::deleted_count)};
};

// Copy and move share this record. It has a single bucket, so both ends of the operation lie in
// the same one.
struct S3CopyOptions {
  std::string bucket;
  std::string source_key;
  std::string dest_key;
  static constexpr std::string_view json_name = "S3CopyOptions";
  static constexpr auto json_fields = std::tuple{field("bucket", &S3CopyOptions::bucket),
                                                 field("source_key", &S3CopyOptions::source_key),
                                                 field("dest_key", &S3CopyOptions::dest_key)};
};

struct BucketOptions {
  std::string bucket;
  static constexpr std::string_view json_name = "BucketOptions";
  static constexpr auto json_fields = std::tuple{field("bucket", &BucketOptions::bucket)};
};

struct ObjectVersionsOptions {
  std::string bucket;
  std::string key;
  static constexpr std::string_view json_name = "ObjectVersionsOptions";
  static constexpr auto json_fields = std::tuple{field("bucket", &ObjectVersionsOptions::bucket),
                                                 field("key", &ObjectVersionsOptions::key)};
};

// Restoring and deleting a version share this record. version_id is required here, unlike the
// optional versionId argument of the read commands.
struct VersionOptions {
  std::string bucket;
  std::string key;
  std::string version_id;
  static constexpr std::string_view json_name = "VersionOptions";
  static constexpr auto json_fields =
      std::tuple{field("bucket", &VersionOptions::bucket), field("key", &VersionOptions::key),
                 field("version_id", &VersionOptions::version_id)};
};

// The three listings take the same fields under their own record names, which argument errors
// quote.
template <class Name>
struct S3ListArchiveOptions {
  std::string bucket;
  std::string key;
  // Absent, this becomes 200 entries in all three listings.
  std::optional<std::uint64_t> max_entries;
  // Only the ZIP listing uses this limit, 52428800 bytes (50 MiB) when absent. The 7z and TAR
  // listings accept the field and ignore it.
  std::optional<std::uint64_t> max_bytes;
  // A limit on the archive object itself, not on what it lists. Absent means no limit, and
  // exceeding it fails the command in archive_object.
  std::optional<std::uint64_t> max_size_bytes;
  static constexpr std::string_view json_name = Name::value;
  static constexpr auto json_fields = std::tuple{
      field("bucket", &S3ListArchiveOptions::bucket), field("key", &S3ListArchiveOptions::key),
      field("max_entries", &S3ListArchiveOptions::max_entries),
      field("max_bytes", &S3ListArchiveOptions::max_bytes),
      field("max_size_bytes", &S3ListArchiveOptions::max_size_bytes)};
};
// A tag type that gives the shared options template its record name at compile time. A distinct
// type per listing is what makes the three instantiations differ.
struct ZipName {
  static constexpr std::string_view value = "S3ListZipOptions";
};
struct SevenZipName {
  static constexpr std::string_view value = "S3List7zOptions";
};
struct TarName {
  static constexpr std::string_view value = "S3ListTarOptions";
};

// The two limits act differently on a large object: past max_size_bytes the command fails, while
// past max_bytes it succeeds with an empty size. With max_bytes 100 and max_size_bytes 1000, an
// object of 500 bytes gives the empty answer and one of 2000 bytes gives an error.
struct S3ProbeGzipOptions {
  std::string bucket;
  std::string key;
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> max_size_bytes;
  static constexpr std::string_view json_name = "S3ProbeGzipOptions";
  static constexpr auto json_fields = std::tuple{
      field("bucket", &S3ProbeGzipOptions::bucket), field("key", &S3ProbeGzipOptions::key),
      field("max_bytes", &S3ProbeGzipOptions::max_bytes),
      field("max_size_bytes", &S3ProbeGzipOptions::max_size_bytes)};
};

struct S3ProbeGzipResult {
  // Empty means the object was over the probing limit and was not decompressed. A decompression
  // failure is reported as an error instead.
  std::optional<std::uint64_t> uncompressed_size;
  static constexpr auto json_fields =
      std::tuple{field("uncompressed_size", &S3ProbeGzipResult::uncompressed_size)};
};

struct BeginUploadOptions {
  std::string bucket;
  std::string key;
  std::string content_type;
  static constexpr std::string_view json_name = "BeginUploadOptions";
  static constexpr auto json_fields = std::tuple{
      field("bucket", &BeginUploadOptions::bucket), field("key", &BeginUploadOptions::key),
      field("content_type", &BeginUploadOptions::content_type)};
};

// Finish and abort name their upload by this session text; upload_part receives the same value in
// the x-upload-session header.
struct UploadSessionOptions {
  std::string session;
  static constexpr std::string_view json_name = "UploadSessionOptions";
  static constexpr auto json_fields = std::tuple{field("session", &UploadSessionOptions::session)};
};

auto log() { return logging::logger("nebrix::s3_commands"); }

// An absent "conn" is an empty optional, not an error. connection_name later maps that optional to
// the name used as the key in the connection state, so handlers pass it on without picking a
// default themselves.
json_io::Result<std::optional<std::string>> conn_of(const Call& call) {
  return args::optional<std::string>(call, "conn");
}

// For operations that have no value to return: success becomes a null reply and a failure keeps
// its error text unchanged.
CommandResult done(const std::expected<void, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply_null();
}

// Copies the characters by range into a byte vector, so zero bytes inside the data are kept and
// the length is unchanged. The reply is raw bytes, not a JSON value.
CommandResult bytes(std::string data) {
  return Reply{Bytes{std::vector<std::uint8_t>(data.begin(), data.end())}};
}

// For a size of 2048 and a limit of 1024 the text is "File too large: 2048 bytes (max: 1024
// bytes)".
std::string too_large(std::uint64_t size, std::uint64_t max) {
  return "File too large: " + std::to_string(size) + " bytes (max: " + std::to_string(max) +
         " bytes)";
}

// The object of an archive listing, after the size gate.
std::expected<s3_service::DownloadedObject, std::string> archive_object(
    const Call& call, const std::string& bucket, const std::string& key,
    std::optional<std::uint64_t> max_size) {
  NEBRIX_TRY(conn, conn_of(call));
  NEBRIX_TRY(service, s3_service::service_of(call.state.s3, conn));
  NEBRIX_TRY(object, service->download_object(bucket, key));
  // The size comes with the download's result, so this gate decides whether the archive is parsed,
  // not whether it is fetched. An object of exactly max_size bytes passes.
  if (max_size && object.size > *max_size) {
    return std::unexpected(too_large(object.size, *max_size));
  }
  return object;
}

// A request header as text: absent, or holding a byte other than visible ASCII or a tab, is
// missing.
std::optional<std::string> header_text(const Call& call, const std::string& name) {
  // The exact spelling is tried first, and only a miss leads to the scan that ignores case.
  auto it = call.headers.find(name);
  if (it == call.headers.end()) {
    for (const auto& [k, v] : call.headers) {
      // The lengths are compared first because std::equal takes no end for name and would read
      // past a shorter one. Only the header's side is lowered, so name must be given in lower
      // case: "X-Part-Number" matches "x-part-number", but asking for "X-Part-Number" would find
      // only that exact spelling.
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            // std::tolower is undefined for negative values, which a plain char above 0x7F can
            // have, hence the cast.
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        it = call.headers.find(k);
        break;
      }
    }
  }
  if (it == call.headers.end()) {
    return std::nullopt;
  }
  // One refused byte drops the whole value, so callers report such a header as missing. An empty
  // value passes the loop and is returned as an empty string, not as absent.
  for (unsigned char c : it->second) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) {
      return std::nullopt;
    }
  }
  return it->second;
}

void register_connections(CommandTable& table) {
  table.add("s3_connect", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(credentials, args::required<s3_service::S3Credentials>(call, "credentials"));
    NEBRIX_TRY(conn, conn_of(call));
    log()->info("Connecting to S3 with region {}", credentials.region);
    auto service = s3_service::S3Service::make(credentials);
    // Listing the buckets is the test of the credentials. It must come before the insert: on an
    // error the handler returns here, and the connection state stays as it was.
    NEBRIX_TRY(buckets, service->list_buckets());
    s3_service::insert(call.state.s3, s3_service::connection_name(conn), service);
    log()->info("Connected to S3 successfully, found {} buckets", buckets.size());
    return reply("Connected! Found " + std::to_string(buckets.size()) + " buckets");
  });
  table.add("s3_disconnect", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(conn, conn_of(call));
    log()->info("Disconnecting from S3");
    // The service is removed from the state under the name that s3_connect stored it with, so both
    // must go through connection_name.
    s3_service::remove(call.state.s3, s3_service::connection_name(conn));
    return reply_null();
  });
  table.add("s3_is_connected", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(conn, conn_of(call));
    // Looks only at the stored connections and sends no request to S3, so true means that a
    // connect succeeded earlier, not that the credentials still work.
    return reply(s3_service::contains(call.state.s3, s3_service::connection_name(conn)));
  });
}

// What a command on a connection's S3 service works with.
struct On {
  // The call and the service are borrowed from the running handler. They are valid only until run
  // returns, so a Run must not keep them; the connection name is held by value.
  const Call& call;
  s3_service::S3Service& service;
  std::string conn;  // the connection's name
};

// A command that reads its "options" record and works on the connection's S3 service.
template <class Options, class Run>
void add_on_service(CommandTable& table, const std::string& name, Run run) {
  // The lambda copies run because it is called long after add_on_service has returned.
  table.add(name, CommandKind::async, [run](const Call& call) -> CommandResult {
    // Arguments are read before the service is looked up, so a malformed record is reported even
    // when there is no connection.
    NEBRIX_TRY(o, args::required<Options>(call, "options"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_service::service_of(call.state.s3, conn));
    // The record is a local of this one call and is passed as a non-const lvalue, so a Run may
    // take it by auto& and move from it. The service handle stays in this frame while run uses the
    // reference.
    return run(o, On{call, *service, s3_service::connection_name(conn)});
  });
}

// The counterpart of done for operations that return a value: the value becomes the reply, and a
// failure keeps its error text.
template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) {
    return std::unexpected(r.error());
  }
  return reply(*r);
}

void register_browsing(CommandTable& table) {
  table.add("s3_list_buckets", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_service::service_of(call.state.s3, conn));
    return answer(service->list_buckets());
  });
  add_on_service<S3ListObjectsOptions>(table, "s3_list_objects", [](const auto& o, const On& on) {
    return answer(on.service.list_objects(o.bucket, o.prefix, o.max_keys, o.continuation_token));
  });
  add_on_service<S3PresignedUrlOptions>(
      table, "s3_get_presigned_url", [](const auto& o, const On& on) {
        return answer(on.service.presigned_url(o.bucket, o.key, o.expires_in_secs.value_or(3600)));
      });
  table.add("s3_bucket_region", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(conn, conn_of(call));
    // This command needs the client itself rather than the service's methods, so it goes through
    // client_of and cannot use add_on_service.
    NEBRIX_TRY(service, s3_transfer::client_of(call.state.s3, conn));
    return answer(s3_transfer::bucket_region(service->client, bucket));
  });
}

void register_changes(CommandTable& table) {
  add_on_service<S3DeleteOptions>(table, "s3_delete_object", [](const auto& o, const On& on) {
    return done(on.service.delete_object(o.bucket, o.key));
  });
  // The record is taken by auto& instead of const auto& so that the move really moves the keys;
  // through a const reference it would silently copy them.
  add_on_service<S3DeleteMultipleOptions>(table, "s3_delete_objects", [](auto& o, const On& on) {
    return done(on.service.delete_objects(o.bucket, std::move(o.keys)));
  });
  add_on_service<S3CreateFolderOptions>(table, "s3_create_folder", [](const auto& o, const On& on) {
    return done(on.service.create_folder(o.bucket, o.folder_key));
  });
  add_on_service<S3DeleteFolderOptions>(
      table, "s3_delete_folder", [](const auto& o, const On& on) -> CommandResult {
        // The result is unwrapped by hand because the bare count has to be wrapped in a record,
        // which answer would not do.
        NEBRIX_TRY(count, on.service.delete_folder(o.bucket, o.prefix));
        return reply(DeleteFolderResult{count});
      });
  add_on_service<S3CopyOptions>(table, "s3_copy_object", [](const auto& o, const On& on) {
    return done(on.service.copy_object(o.bucket, o.source_key, o.dest_key));
  });
  add_on_service<S3CopyOptions>(table, "s3_move_object", [](const auto& o, const On& on) {
    return done(on.service.move_object(o.bucket, o.source_key, o.dest_key));
  });
}

void register_versions(CommandTable& table) {
  add_on_service<BucketOptions>(table, "s3_bucket_versioning", [](const auto& o, const On& on) {
    return answer(on.service.bucket_versioning(o.bucket));
  });
  add_on_service<ObjectVersionsOptions>(
      table, "s3_list_object_versions", [](const auto& o, const On& on) {
        return answer(on.service.list_object_versions(o.bucket, o.key));
      });
  add_on_service<VersionOptions>(
      table, "s3_restore_object_version", [](const auto& o, const On& on) {
        return done(on.service.restore_object_version(o.bucket, o.key, o.version_id));
      });
  add_on_service<VersionOptions>(
      table, "s3_delete_object_version", [](const auto& o, const On& on) {
        return done(on.service.delete_object_version(o.bucket, o.key, o.version_id));
      });
}

// Name selects the record name for argument errors, and list does the format's own work on the
// downloaded object. The object stays alive in the handler while list reads a view of its bytes.
template <class Name, class List>
void add_listing(CommandTable& table, const std::string& name, List list) {
  table.add(name, CommandKind::async, [list](const Call& call) -> CommandResult {
    NEBRIX_TRY(o, args::required<S3ListArchiveOptions<Name>>(call, "options"));
    NEBRIX_TRY(object, archive_object(call, o.bucket, o.key, o.max_size_bytes));
    auto listing = list(o, object);
    if (!listing) {
      return std::unexpected(listing.error());
    }
    return reply(*listing);
  });
}

void register_archives(CommandTable& table) {
  add_listing<ZipName>(table, "s3_list_zip_entries", [](const auto& o, const auto& object) {
    return s3_archive::list_zip(object.bytes, o.max_entries.value_or(200),
                                o.max_bytes.value_or(52428800));
  });
  add_listing<SevenZipName>(table, "s3_list_7z_entries", [](const auto& o, const auto& object) {
    return s3_archive::list_7z(object.bytes, o.max_entries.value_or(200));
  });
  add_listing<TarName>(table, "s3_list_tar_entries", [](const auto& o, const auto& object) {
    // Either sign is enough: "logs.tgz" counts as gzipped whatever its content type, and
    // "backup.tar" does when its type is "application/gzip". The comparisons are case sensitive,
    // so "LOGS.TGZ" depends on the content type alone.
    bool gz = o.key.ends_with(".gz") || o.key.ends_with(".tgz") ||
              object.content_type.find("gzip") != std::string::npos;
    return s3_archive::list_tar(object.bytes, gz, o.max_entries.value_or(200));
  });
  table.add("s3_probe_gzip", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(o, args::required<S3ProbeGzipOptions>(call, "options"));
    NEBRIX_TRY(object, archive_object(call, o.bucket, o.key, o.max_size_bytes));
    // Too large to probe is a successful answer with no size. With the default limit, an object of
    // 10485760 bytes (10 MiB) is still decompressed and one of 10485761 is not. The limit applies
    // to the compressed object, not to the size being measured.
    if (object.size > o.max_bytes.value_or(10485760)) {
      return reply(S3ProbeGzipResult{});
    }
    auto size = s3_archive::gzip_size(object.bytes);
    if (!size) {
      return std::unexpected("Failed to decompress gzip: " + size.error());
    }
    return reply(S3ProbeGzipResult{*size});
  });
}

// The bytes a decoder makes of an object. It reads hostile bytes: what it throws fails the command
// after `thrown`, what it refuses after `refused`.
template <class Decode>
CommandResult decoded(std::string_view thrown, const std::string& refused, Decode decode) {
  // Declared outside the try block so that the result outlives it. Only exceptions derived from
  // std::exception are turned into an answer.
  std::expected<std::string, std::string> out;
  try {
    out = decode();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(thrown) + e.what());
  }
  if (!out) {
    return std::unexpected(refused + out.error());
  }
  return bytes(std::move(*out));
}

void register_reads(CommandTable& table) {
  table.add("s3_get_object_bytes", CommandKind::async, [](const Call& call) -> CommandResult {
    // The separate arguments are spelled in camel case, such as versionId and maxBytes, while
    // fields of the options records use snake case. Callers depend on both spellings.
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(key, args::required<std::string>(call, "key"));
    NEBRIX_TRY(version, args::optional<std::string>(call, "versionId"));
    NEBRIX_TRY(max_bytes, args::optional<std::uint64_t>(call, "maxBytes"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_transfer::client_of(call.state.s3, conn));
    // max_bytes goes on without a default, unlike in the gunzip and ZIP entry commands, where an
    // absent value becomes 20971520.
    NEBRIX_TRY(data, s3_transfer::object_bytes(service->client, bucket, key, version, max_bytes));
    return bytes(std::move(data));
  });
  table.add("s3_gunzip_object", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(key, args::required<std::string>(call, "key"));
    NEBRIX_TRY(max_bytes, args::optional<std::uint64_t>(call, "maxBytes"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_transfer::client_of(call.state.s3, conn));
    NEBRIX_TRY(data, s3_transfer::whole_object(service->client, bucket, key));
    // The cap of 20971520 bytes (20 MiB) limits the decompressed output; the compressed object is
    // fetched in full before it. Capturing by reference is sound because decoded runs the lambda
    // before it returns.
    return decoded("Decompressing failed: ", "Failed to decompress " + key + ": ",
                   [&] { return s3_archive::gunzip_capped(data, max_bytes.value_or(20971520)); });
  });
  table.add("s3_zip_entry", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(key, args::required<std::string>(call, "key"));
    NEBRIX_TRY(entry, args::required<std::string>(call, "entry"));
    NEBRIX_TRY(password, args::optional<std::string>(call, "password"));
    NEBRIX_TRY(max_bytes, args::optional<std::uint64_t>(call, "maxBytes"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_transfer::client_of(call.state.s3, conn));
    NEBRIX_TRY(data, s3_transfer::whole_object(service->client, bucket, key));
    // The refusal prefix is empty because zip_entry's errors are already complete answers. A
    // caller that waits for "PASSWORD_REQUIRED" gets exactly that text, and a prefix would break
    // the match.
    return decoded("Reading the zip entry failed: ", "", [&] {
      return s3_archive::zip_entry(data, entry, password, max_bytes.value_or(20971520));
    });
  });
  table.add("s3_download_to_path", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(key, args::required<std::string>(call, "key"));
    NEBRIX_TRY(path, args::path(call, "path"));
    NEBRIX_TRY(version, args::optional<std::string>(call, "versionId"));
    // The progress channel is read along with the other arguments, so a call without a usable one
    // ends before the download starts.
    NEBRIX_TRY(progress, args::channel(call, "onProgress"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_transfer::client_of(call.state.s3, conn));
    NEBRIX_TRY(result, s3_transfer::download_to_path(service->client, bucket, key, path, version,
                                                     progress));
    return reply(result);
  });
}

void register_uploads(CommandTable& table) {
  add_on_service<BeginUploadOptions>(table, "s3_upload_begin", [](const auto& o, const On& on) {
    // The connection's name goes into begin, and the later steps pass theirs as well, together
    // with the same shared upload state.
    return answer(s3_upload::begin(on.service, on.call.state.s3_uploads, on.conn, o.bucket, o.key,
                                   o.content_type));
  });
  table.add("s3_upload_part", CommandKind::async, [](const Call& call) -> CommandResult {
    // The body holds only the part's bytes, so there is no options record, and the session,
    // connection and part number travel as headers. They are all checked before the service is
    // looked up.
    if (!call.body) {
      return std::unexpected(std::string("Expected the part's bytes as a raw body."));
    }
    auto session = header_text(call, "x-upload-session");
    if (!session) {
      return std::unexpected(std::string("Missing the x-upload-session header."));
    }
    // A missing connection header is not an error. The empty optional is treated just like an
    // absent "conn" argument in the other commands.
    auto conn = header_text(call, "x-s3-conn");
    auto number_text = header_text(call, "x-part-number");
    if (!number_text) {
      return std::unexpected(std::string("Missing the x-part-number header."));
    }
    auto number = s3_upload::parse_part_number(*number_text);
    if (!number) {
      return std::unexpected(std::string("The part number is not a number."));
    }
    NEBRIX_TRY(service, s3_service::service_of(call.state.s3, conn));
    return done(s3_upload::upload_part(*service, call.state.s3_uploads,
                                       s3_service::connection_name(conn), *session, *number,
                                       *call.body));
  });
  add_on_service<UploadSessionOptions>(table, "s3_upload_finish", [](const auto& o, const On& on) {
    return done(s3_upload::finish(on.service, on.call.state.s3_uploads, on.conn, o.session));
  });
  table.add("s3_upload_abort", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(o, args::required<UploadSessionOptions>(call, "options"));
    NEBRIX_TRY(conn, conn_of(call));
    // The lookup is not wrapped in NEBRIX_TRY because its failure is not an error here. With no
    // service for the connection, an abort answers null, so a client can clean up after a
    // disconnect without handling a failure. Registering it through add_on_service would lose
    // this.
    auto service = s3_service::service_of(call.state.s3, conn);
    if (!service) {
      return reply_null();
    }
    // The first dereference opens the expected and the second the handle inside it; the check
    // above makes the first one valid.
    return done(s3_upload::abort(**service, call.state.s3_uploads,
                                 s3_service::connection_name(conn), o.session));
  });
}

void register_insights(CommandTable& table) {
  table.add("s3_bucket_metrics", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(buckets, args::required<std::vector<s3_insights::BucketRef>>(call, "buckets"));
    NEBRIX_TRY(conn, conn_of(call));
    // Metrics and capacity work from the connection's credentials, while the lifecycle and hidden
    // storage commands below use its S3 client.
    NEBRIX_TRY(keys, s3_insights::credentials_of(call.state.s3, conn));
    return reply(s3_insights::bucket_metrics(keys, buckets));
  });
  table.add("s3_bucket_capacity", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(region, args::optional<std::string>(call, "region"));
    // The number of days is required and unsigned, and no default or upper bound is applied here
    // before it goes to bucket_capacity.
    NEBRIX_TRY(days, args::required<std::uint64_t>(call, "days"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(keys, s3_insights::credentials_of(call.state.s3, conn));
    NEBRIX_TRY(capacity, s3_insights::bucket_capacity(keys, bucket, region, days));
    return reply(capacity);
  });
  table.add("s3_bucket_lifecycle", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_insights::s3_client_of(call.state.s3, conn));
    NEBRIX_TRY(rules, s3_insights::bucket_lifecycle(service->client, bucket));
    return reply(rules);
  });
  table.add("s3_prefix_hidden_storage", CommandKind::async, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(bucket, args::required<std::string>(call, "bucket"));
    NEBRIX_TRY(prefix, args::optional<std::string>(call, "prefix"));
    NEBRIX_TRY(conn, conn_of(call));
    NEBRIX_TRY(service, s3_insights::s3_client_of(call.state.s3, conn));
    // An absent prefix becomes the empty string, which as an S3 prefix matches every key in the
    // bucket.
    NEBRIX_TRY(hidden, s3_insights::prefix_hidden_storage(service->client, bucket,
                                                          prefix.value_or(std::string())));
    return reply(hidden);
  });
}

}  // namespace

// The one function here that is visible outside, since the groups above sit in an unnamed
// namespace. A new group has to be called from here, or its commands never reach the table.
void register_commands(CommandTable& table) {
  register_connections(table);
  register_browsing(table);
  register_changes(table);
  register_versions(table);
  register_archives(table);
  register_reads(table);
  register_uploads(table);
  register_insights(table);
}

}  // namespace nebrix::s3_commands
