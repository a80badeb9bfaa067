#pragma once
// The EBS clean-up screen: the inventory of volumes, own snapshots and own images with their
// usage, running volume modifications, the batch actions and the image usage reports.
//
// Calls block; the inventory and the batches run their AWS requests on threads of their own and
// return when all have ended. Batches never fail as a whole: each id carries its own outcome.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "brookvault/ec2_live_service.hpp"
#include "json_io.hpp"
#include "platform/aws/client.hpp"
#include "platform/runtime/bounded.hpp"

namespace nebrix::ebs_service {

using ec2_live_service::Tag;

// The sentence for a failed call, as `ec2_live_service::sdk_err` words it.
std::string sdk_err(std::string_view operation, const aws::Error& error);

struct Attachment {
  std::string instanceId;
  std::string instanceName;
  std::optional<std::string> instanceState;
  std::optional<std::string> device;
  std::optional<std::string> state;
  std::optional<std::string> attachTime;
  std::optional<bool> deleteOnTermination;

  static constexpr auto json_fields =
      std::tuple{json_io::field("instanceId", &Attachment::instanceId),
                 json_io::field("instanceName", &Attachment::instanceName),
                 json_io::field("instanceState", &Attachment::instanceState),
                 json_io::field("device", &Attachment::device),
                 json_io::field("state", &Attachment::state),
                 json_io::field("attachTime", &Attachment::attachTime),
                 json_io::field("deleteOnTermination", &Attachment::deleteOnTermination)};
};

struct EbsVolume {
  std::string volumeId;
  std::string name;
  std::string state;
  std::string volumeType;
  std::int32_t sizeGib = 0;
  std::optional<std::int32_t> iops;
  std::optional<std::int32_t> throughput;
  bool encrypted = false;
  std::optional<std::string> kmsKeyId;
  std::optional<std::string> availabilityZone;
  std::optional<std::string> createTime;
  std::optional<std::string> snapshotId;
  bool multiAttach = false;
  std::vector<Tag> tags;
  std::vector<Attachment> attachments;
  std::string usage;
  std::optional<std::string> idleSince;
  std::uint64_t snapshotCount = 0;
  std::optional<std::string> lastSnapshotTime;

  static constexpr auto json_fields =
      std::tuple{json_io::field("volumeId", &EbsVolume::volumeId),
                 json_io::field("name", &EbsVolume::name),
                 json_io::field("state", &EbsVolume::state),
                 json_io::field("volumeType", &EbsVolume::volumeType),
                 json_io::field("sizeGib", &EbsVolume::sizeGib),
                 json_io::field("iops", &EbsVolume::iops),
                 json_io::field("throughput", &EbsVolume::throughput),
                 json_io::field("encrypted", &EbsVolume::encrypted),
                 json_io::field("kmsKeyId", &EbsVolume::kmsKeyId),
                 json_io::field("availabilityZone", &EbsVolume::availabilityZone),
                 json_io::field("createTime", &EbsVolume::createTime),
                 json_io::field("snapshotId", &EbsVolume::snapshotId),
                 json_io::field("multiAttach", &EbsVolume::multiAttach),
                 json_io::field("tags", &EbsVolume::tags),
                 json_io::field("attachments", &EbsVolume::attachments),
                 json_io::field("usage", &EbsVolume::usage),
                 json_io::field("idleSince", &EbsVolume::idleSince),
                 json_io::field("snapshotCount", &EbsVolume::snapshotCount),
                 json_io::field("lastSnapshotTime", &EbsVolume::lastSnapshotTime)};
};

struct AmiRef {
  std::string imageId;
  std::string name;

  static constexpr auto json_fields = std::tuple{json_io::field("imageId", &AmiRef::imageId),
                                                 json_io::field("name", &AmiRef::name)};
};

struct EbsSnapshot {
  std::string snapshotId;
  std::string name;
  std::string description;
  std::string state;
  std::optional<std::string> progress;
  std::optional<std::string> volumeId;
  std::int32_t volumeSizeGib = 0;
  std::optional<std::int64_t> dataSizeBytes;
  std::optional<std::string> startTime;
  bool encrypted = false;
  std::optional<std::string> kmsKeyId;
  std::string storageTier;
  std::vector<Tag> tags;
  std::vector<AmiRef> amis;
  bool volumeExists = false;
  std::optional<std::string> volumeName;
  std::optional<std::string> managedBy;
  std::string usage;

  static constexpr auto json_fields =
      std::tuple{json_io::field("snapshotId", &EbsSnapshot::snapshotId),
                 json_io::field("name", &EbsSnapshot::name),
                 json_io::field("description", &EbsSnapshot::description),
                 json_io::field("state", &EbsSnapshot::state),
                 json_io::field("progress", &EbsSnapshot::progress),
                 json_io::field("volumeId", &EbsSnapshot::volumeId),
                 json_io::field("volumeSizeGib", &EbsSnapshot::volumeSizeGib),
                 json_io::field("dataSizeBytes", &EbsSnapshot::dataSizeBytes),
                 json_io::field("startTime", &EbsSnapshot::startTime),
                 json_io::field("encrypted", &EbsSnapshot::encrypted),
                 json_io::field("kmsKeyId", &EbsSnapshot::kmsKeyId),
                 json_io::field("storageTier", &EbsSnapshot::storageTier),
                 json_io::field("tags", &EbsSnapshot::tags),
                 json_io::field("amis", &EbsSnapshot::amis),
                 json_io::field("volumeExists", &EbsSnapshot::volumeExists),
                 json_io::field("volumeName", &EbsSnapshot::volumeName),
                 json_io::field("managedBy", &EbsSnapshot::managedBy),
                 json_io::field("usage", &EbsSnapshot::usage)};
};

struct AmiBlockDevice {
  std::string deviceName;
  std::optional<std::string> snapshotId;
  std::optional<std::int32_t> sizeGib;
  std::optional<std::string> volumeType;
  std::optional<bool> encrypted;

  static constexpr auto json_fields =
      std::tuple{json_io::field("deviceName", &AmiBlockDevice::deviceName),
                 json_io::field("snapshotId", &AmiBlockDevice::snapshotId),
                 json_io::field("sizeGib", &AmiBlockDevice::sizeGib),
                 json_io::field("volumeType", &AmiBlockDevice::volumeType),
                 json_io::field("encrypted", &AmiBlockDevice::encrypted)};
};

struct EbsAmi {
  std::string imageId;
  std::string name;
  std::string description;
  std::string state;
  std::optional<std::string> creationDate;
  std::optional<std::string> lastLaunchedTime;
  std::optional<std::string> deprecationTime;
  bool is_public = false;
  std::string platform;
  std::optional<std::string> architecture;
  std::optional<std::string> rootDeviceName;
  std::optional<std::string> sourceInstanceId;
  std::optional<std::string> deregistrationProtection;
  std::vector<AmiBlockDevice> blockDevices;
  std::vector<Tag> tags;

  static constexpr auto json_fields =
      std::tuple{json_io::field("imageId", &EbsAmi::imageId),
                 json_io::field("name", &EbsAmi::name),
                 json_io::field("description", &EbsAmi::description),
                 json_io::field("state", &EbsAmi::state),
                 json_io::field("creationDate", &EbsAmi::creationDate),
                 json_io::field("lastLaunchedTime", &EbsAmi::lastLaunchedTime),
                 json_io::field("deprecationTime", &EbsAmi::deprecationTime),
                 json_io::field("public", &EbsAmi::is_public),
                 json_io::field("platform", &EbsAmi::platform),
                 json_io::field("architecture", &EbsAmi::architecture),
                 json_io::field("rootDeviceName", &EbsAmi::rootDeviceName),
                 json_io::field("sourceInstanceId", &EbsAmi::sourceInstanceId),
                 json_io::field("deregistrationProtection", &EbsAmi::deregistrationProtection),
                 json_io::field("blockDevices", &EbsAmi::blockDevices),
                 json_io::field("tags", &EbsAmi::tags)};
};

struct EbsInventory {
  std::vector<EbsVolume> volumes;
  std::vector<EbsSnapshot> snapshots;
  std::vector<EbsAmi> amis;
  std::vector<std::string> warnings;

  static constexpr auto json_fields =
      std::tuple{json_io::field("volumes", &EbsInventory::volumes),
                 json_io::field("snapshots", &EbsInventory::snapshots),
                 json_io::field("amis", &EbsInventory::amis),
                 json_io::field("warnings", &EbsInventory::warnings)};
};

// What the inventory knows of one instance (never sent).
struct InstanceFacts {
  std::string name;
  std::string state;
  std::string reason;  // the state transition reason
};

// The items of a full listing, kept alive with the pages they point into.
struct Listing {
  std::vector<std::unique_ptr<pugi::xml_document>> pages;
  std::vector<pugi::xml_node> items;
};

// Page sizes; tests make them small to walk several pages.
struct Paging {
  int volumes = 500;
  int snapshots = 1000;
  int instances = 1000;
};

// The four listings of the inventory, each to its last page; an error text when any page fails.
std::expected<Listing, std::string> all_volumes(const aws::Client& ec2, const Paging& paging = {});
std::expected<Listing, std::string> own_snapshots(const aws::Client& ec2,
                                                  const Paging& paging = {});
std::expected<Listing, std::string> own_images(const aws::Client& ec2);
std::expected<std::map<std::string, InstanceFacts>, std::string> instance_facts(
    const aws::Client& ec2, const Paging& paging = {});

// The four listings at once on one client, joined. Fails only when the volume or the snapshot
// listing fails; failed image or instance listings become warnings.
std::expected<EbsInventory, std::string> inventory(const aws::Client& ec2,
                                                   const Paging& paging = {});

std::string name_of(const std::vector<Tag>& tags);
EbsAmi ami_of(pugi::xml_node image);
std::optional<std::string> managed_by(std::string_view description, const std::vector<Tag>& tags);
// The stop time in a reason such as "User initiated (2024-03-05 14:02:11 GMT)".
std::optional<std::string> stop_time(std::string_view reason);
// (usage, idle since) from the volume's state and each attachment's instance facts (null for
// an instance the listing does not know).
std::pair<std::string, std::optional<std::string>> classify_volume(
    std::string_view state, const std::vector<const InstanceFacts*>& attached);

// Volume id to "state → type (N%)" from the VolumeModification elements, later ones winning.
std::map<std::string, std::string> modification_map(const std::vector<pugi::xml_node>& mods);
// The modifications still modifying or optimizing, every page.
std::expected<std::map<std::string, std::string>, std::string> modifications(
    const aws::Client& ec2);

struct ActionResult {
  std::string id;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> created;

  static constexpr auto json_fields =
      std::tuple{json_io::field("id", &ActionResult::id), json_io::field("ok", &ActionResult::ok),
                 json_io::field("error", &ActionResult::error),
                 json_io::field("created", &ActionResult::created)};
};

// The snapshot-completed waiter: DescribeSnapshots for the one id, delays from `min_delay`
// growing to `max_delay` with jitter, for at most `max_wait` in all.
struct WaiterOptions {
  std::chrono::milliseconds min_delay{15000};
  std::chrono::milliseconds max_delay{120000};
  std::chrono::seconds max_wait{3600};
  std::function<void(std::chrono::milliseconds)> sleep;        // empty: really sleep
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
};

// Waits for snapshot `snapshot_id` to complete; the failure reason otherwise ("exceeded max
// wait time (3600s)", "waiting failed", "operation failed while waiting").
std::expected<void, std::string> wait_snapshot_completed(const aws::Client& ec2,
                                                         const std::string& snapshot_id,
                                                         const WaiterOptions& options = {});

struct BatchOptions {
  // Per-id work in flight at once; the client's own retry handles throttling beyond that.
  // Waits for backups before a deletion are not counted: each volume waits for its own at once.
  std::size_t max_in_flight = 8;
  WaiterOptions waiter;
};

// The label of a backup: the volume's Name tag, or the volume id.
std::string backup_label(const aws::Client& ec2, const std::string& volume_id);
// CreateSnapshot of the volume with a "<label> (backup)" Name tag: the new id, or the error
// text for "CreateSnapshot".
std::expected<std::string, std::string> create_snapshot(const aws::Client& ec2,
                                                        const std::string& volume_id,
                                                        const std::string& description);
// IOPS and throughput of a gp3 volume of `size_gib`.
std::pair<std::int32_t, std::int32_t> gp3_settings(std::int32_t size_gib);

// One result per id, in request order (duplicates acted on twice).
std::vector<ActionResult> create_snapshots(const aws::Client& ec2,
                                           const std::vector<std::string>& volume_ids);
std::vector<ActionResult> delete_volumes(const aws::Client& ec2,
                                         const std::vector<std::string>& volume_ids,
                                         bool snapshot_first, const BatchOptions& options = {});
std::vector<ActionResult> delete_snapshots(const aws::Client& ec2,
                                           const std::vector<std::string>& snapshot_ids,
                                           const BatchOptions& options = {});
std::vector<ActionResult> modify_to_gp3(const aws::Client& ec2,
                                        const std::vector<std::string>& volume_ids,
                                        const BatchOptions& options = {});
std::vector<ActionResult> deregister_images(const aws::Client& ec2,
                                            const std::vector<std::string>& image_ids,
                                            bool delete_snapshots,
                                            const BatchOptions& options = {});

struct ImageRef {
  std::string resourceType;
  std::string arn;

  static constexpr auto json_fields =
      std::tuple{json_io::field("resourceType", &ImageRef::resourceType),
                 json_io::field("arn", &ImageRef::arn)};
};

struct ReportStart {
  std::string imageId;
  std::optional<std::vector<ImageRef>> references;
  std::optional<std::string> referencesError;
  std::vector<std::string> sharedWith;
  std::optional<std::string> reportId;
  std::optional<std::string> error;

  static constexpr auto json_fields =
      std::tuple{json_io::field("imageId", &ReportStart::imageId),
                 json_io::field("references", &ReportStart::references),
                 json_io::field("referencesError", &ReportStart::referencesError),
                 json_io::field("sharedWith", &ReportStart::sharedWith),
                 json_io::field("reportId", &ReportStart::reportId),
                 json_io::field("error", &ReportStart::error)};
};

struct UsageReportEntry {
  std::string accountId;
  std::string resourceType;
  std::int64_t usageCount = 0;

  static constexpr auto json_fields =
      std::tuple{json_io::field("accountId", &UsageReportEntry::accountId),
                 json_io::field("resourceType", &UsageReportEntry::resourceType),
                 json_io::field("usageCount", &UsageReportEntry::usageCount)};
};

struct UsageReport {
  std::string imageId;
  std::string reportId;
  std::string state;
  std::optional<std::string> stateReason;
  std::optional<std::string> creationTime;
  std::optional<std::string> expirationTime;
  std::vector<UsageReportEntry> entries;

  static constexpr auto json_fields =
      std::tuple{json_io::field("imageId", &UsageReport::imageId),
                 json_io::field("reportId", &UsageReport::reportId),
                 json_io::field("state", &UsageReport::state),
                 json_io::field("stateReason", &UsageReport::stateReason),
                 json_io::field("creationTime", &UsageReport::creationTime),
                 json_io::field("expirationTime", &UsageReport::expirationTime),
                 json_io::field("entries", &UsageReport::entries)};
};

// DescribeImageReferences for one group of image ids, every page: (image id, reference) pairs
// in answer order, or the error text.
std::expected<std::vector<std::pair<std::string, ImageRef>>, std::string> image_references(
    const aws::Client& ec2, const std::vector<std::string>& image_ids);

struct ReportLimits {
  std::size_t ids_per_lookup = 10;
  std::size_t lookups_in_flight = 4;
  std::size_t images_in_flight = 8;
};

// One record per requested id, in the order the per-image work finished.
std::vector<ReportStart> start_usage_reports(const aws::Client& ec2,
                                             const std::vector<std::string>& image_ids,
                                             const ReportLimits& limits = {});
// The named reports with the entries of those that are available; one request after another.
std::expected<std::vector<UsageReport>, std::string> poll_usage_reports(
    const aws::Client& ec2, const std::vector<std::string>& report_ids);

using runtime::run_bounded;

}  // namespace nebrix::ebs_service
