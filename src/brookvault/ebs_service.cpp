/*
 * Lists and changes EBS volumes, snapshots and AMIs through EC2 query calls, and turns the XML
 * answers into plain records. Paged listings share one helper that keeps the parsed documents
 * alive next to the nodes taken from them; record builders then copy the text out. The inventory
 * joins four listings by id to tell what is unattached, idle or orphaned. Actions on many ids give
 * a result per id, so one failure leaves the others running. Deleting with a backup follows a
 * strict order for each volume: request the snapshot, wait for it to complete, then delete. Usage
 * reports take two calls, one to start them and later ones to poll by report id.
 */
#include "brookvault/ebs_service.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "command_table.hpp"
#include "platform/aws/xml.hpp"
#include "platform/runtime/thread_guard.hpp"

namespace nebrix::ebs_service {

namespace xml = aws::xml;
using ec2_live_service::ec2_api_version;

namespace {

std::optional<std::string> opt_text(pugi::xml_node n, std::string_view path) {
  return xml::text(n, path);
}

// Only the exact texts "true" and "false" count; anything else is none, which leaves the default
// to the caller's value_or.
std::optional<bool> opt_bool(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (t && *t == "true") {
    return true;
  }
  if (t && *t == "false") {
    return false;
  }
  return std::nullopt;
}

template <class I>
std::optional<I> opt_int(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  I v = 0;
  auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
  if (ec != std::errc{} || p != t->data() + t->size()) {
    return std::nullopt;
  }
  return v;
}

// Times pass through time_text so that they share one form, which inventory and time_key rely on
// when they compare them as text.
std::optional<std::string> opt_time(pugi::xml_node n, std::string_view path) {
  auto t = xml::text(n, path);
  if (!t) {
    return std::nullopt;
  }
  return ec2_live_service::time_text(*t);
}

using Page = std::expected<std::optional<std::string>, aws::Error>;

// Every page of `action`, collecting the items under `set`.
std::expected<Listing, std::string> list_all(const aws::Client& ec2, std::string_view action,
                                             const aws::QueryParams& base, std::string_view set) {
  Listing out;
  auto done = aws::paginate([&](const std::optional<std::string>& token) -> Page {
    // Each request starts from a copy of the base parameters, so only the latest page's token is
    // ever sent; the first request has none.
    aws::QueryParams p = base;
    if (token) {
      p.set("NextToken", *token);
    }
    auto doc = ec2.query(action, ec2_api_version, p);
    if (!doc) {
      return std::unexpected(std::move(doc).error());
    }
    // The collected nodes are handles into this document's memory, so it must live as long as they
    // do. On the heap it keeps its address while the vector of pages grows and when the Listing is
    // handed to the caller.
    auto page = std::make_unique<pugi::xml_document>(std::move(*doc));
    auto root = page->document_element();
    for (auto item : xml::items(root, set, "item")) {
      out.items.push_back(item);
    }
    auto next = xml::text(root, "nextToken");
    out.pages.push_back(std::move(page));
    return next;
  });
  // An error on a later page drops the pages already read, so a caller cannot take part of a
  // listing for the whole.
  if (!done) {
    return std::unexpected(sdk_err(action, done.error()));
  }
  return out;
}

EbsSnapshot snapshot_of(pugi::xml_node n,
                        const std::unordered_map<std::string, std::string>& volume_names,
                        const std::unordered_map<std::string, std::vector<AmiRef>>& ami_map) {
  EbsSnapshot s;
  s.snapshotId = xml::text_or_empty(n, "snapshotId");
  s.tags = ec2_live_service::tags_of(n);
  s.name = name_of(s.tags);
  s.description = xml::text_or_empty(n, "description");
  s.state = xml::text_or_empty(n, "status");
  s.progress = opt_text(n, "progress");
  s.volumeId = opt_text(n, "volumeId");
  // Cleared before the lookups by volume: inventory tallies snapshots under this id, and the
  // placeholder would otherwise gather unrelated snapshots as if one volume had made them.
  if (s.volumeId && *s.volumeId == "vol-ffffffff") {
    s.volumeId.reset();  // AWS's placeholder for "no source volume"
  }
  s.volumeSizeGib = opt_int<std::int32_t>(n, "volumeSize").value_or(0);
  // Left as none when absent, so an unknown size stays distinct from 0; volumeSize above falls
  // back to 0 instead.
  s.dataSizeBytes = opt_int<std::int64_t>(n, "fullSnapshotSizeInBytes");
  s.startTime = opt_time(n, "startTime");
  s.encrypted = opt_bool(n, "encrypted").value_or(false);
  s.kmsKeyId = opt_text(n, "kmsKeyId");
  s.storageTier = opt_text(n, "storageTier").value_or("standard");
  if (auto it = ami_map.find(s.snapshotId); it != ami_map.end()) {
    s.amis = it->second;
  }
  if (s.volumeId) {
    // The map has an entry for each listed volume, with an empty name for an untagged one. Being
    // in the map, not having a name, is what makes the volume exist.
    if (auto it = volume_names.find(*s.volumeId); it != volume_names.end()) {
      s.volumeExists = true;
      if (!it->second.empty()) {
        s.volumeName = it->second;
      }
    }
  }
  s.managedBy = managed_by(s.description, s.tags);
  // AMI use is tested first: a snapshot that backs an image reads "ami" even when its source
  // volume is still there. "orphaned" covers both a source volume that is no longer listed and a
  // snapshot that names none.
  s.usage = !s.amis.empty() ? "ami" : s.volumeExists ? "live-volume" : "orphaned";
  return s;
}

// Snapshots seen for one volume. The count includes those without a start time, so `latest` may be
// none while `count` is above 0.
struct Tally {
  std::uint64_t count = 0;
  std::optional<std::string> latest;
};

EbsVolume volume_of(pugi::xml_node n, const std::map<std::string, InstanceFacts>& facts,
                    const std::unordered_map<std::string, Tally>& tally) {
  EbsVolume v;
  v.volumeId = xml::text_or_empty(n, "volumeId");
  v.tags = ec2_live_service::tags_of(n);
  v.name = name_of(v.tags);
  v.state = xml::text_or_empty(n, "status");
  v.volumeType = xml::text_or_empty(n, "volumeType");
  v.sizeGib = opt_int<std::int32_t>(n, "size").value_or(0);
  v.iops = opt_int<std::int32_t>(n, "iops");
  v.throughput = opt_int<std::int32_t>(n, "throughput");
  v.encrypted = opt_bool(n, "encrypted").value_or(false);
  v.kmsKeyId = opt_text(n, "kmsKeyId");
  v.availabilityZone = opt_text(n, "availabilityZone");
  v.createTime = opt_time(n, "createTime");
  v.snapshotId = opt_text(n, "snapshotId");
  // An empty element becomes none, so that "not made from a snapshot" has one form.
  if (v.snapshotId && v.snapshotId->empty()) {
    v.snapshotId.reset();
  }
  v.multiAttach = opt_bool(n, "multiAttachEnabled").value_or(false);
  // One entry for each attachment, pointing into `facts`, which must stay unchanged until
  // classify_volume has run.
  std::vector<const InstanceFacts*> attached;
  for (auto a : xml::items(n, "attachmentSet", "item")) {
    Attachment at;
    at.instanceId = xml::text_or_empty(a, "instanceId");
    const InstanceFacts* f = nullptr;
    if (auto it = facts.find(at.instanceId); it != facts.end()) {
      f = &it->second;
      at.instanceName = f->name;
      at.instanceState = f->state;
    }
    // Pushed even when null. classify_volume takes an unknown instance as not stopped, so missing
    // facts cannot make a volume look idle.
    attached.push_back(f);
    at.device = opt_text(a, "device");
    at.state = opt_text(a, "status");
    at.attachTime = opt_time(a, "attachTime");
    at.deleteOnTermination = opt_bool(a, "deleteOnTermination");
    v.attachments.push_back(std::move(at));
  }
  auto [usage, idle] = classify_volume(v.state, attached);
  v.usage = std::move(usage);
  v.idleSince = std::move(idle);
  // Needs the tally of all snapshots, so inventory builds the snapshots first. A volume that is
  // not in it keeps the record's default count and no last time.
  if (auto it = tally.find(v.volumeId); it != tally.end()) {
    v.snapshotCount = it->second.count;
    v.lastSnapshotTime = it->second.latest;
  }
  return v;
}

// `created` names a snapshot made before the failure, so that the result still tells of it
// although the action failed.
ActionResult failed(const std::string& id, std::string error,
                    std::optional<std::string> created = std::nullopt) {
  return {id, false, std::move(error), std::move(created)};
}

// Runs `one` for every id with at most `limit` in flight; results in request order.
std::vector<ActionResult> batch(const std::vector<std::string>& ids, std::size_t limit,
                                const std::function<ActionResult(const std::string&)>& one) {
  // Sized up front so that each task writes only its own slot: no lock is needed, and the results
  // keep the order of `ids` whichever task ends first.
  std::vector<ActionResult> out(ids.size());
  run_bounded(ids.size(), limit, [&](std::size_t i) { out[i] = one(ids[i]); });
  return out;
}

std::string time_key(pugi::xml_node n, std::string_view path) {
  // Whole seconds of the UTC time text compare as text.
  auto t = opt_time(n, path);
  // The first 19 characters are yyyy-mm-ddThh:mm:ss, without fraction or zone. A missing time
  // gives the empty text, which sorts before any real one.
  return t ? t->substr(0, 19) : std::string();
}

}  // namespace

std::string sdk_err(std::string_view operation, const aws::Error& error) {
  return ec2_live_service::sdk_err(operation, error);
}

std::expected<Listing, std::string> all_volumes(const aws::Client& ec2, const Paging& paging) {
  aws::QueryParams p;
  // A page size, not a cap on the total: list_all follows the tokens to the end.
  p.set("MaxResults", std::to_string(paging.volumes));
  return list_all(ec2, "DescribeVolumes", p, "volumeSet");
}

std::expected<Listing, std::string> own_snapshots(const aws::Client& ec2, const Paging& paging) {
  aws::QueryParams p;
  // Without an owner, EC2 would also list public snapshots and those shared by other accounts.
  p.list("Owner", {"self"}, aws::QueryParams::Lists::ec2);
  p.set("MaxResults", std::to_string(paging.snapshots));
  return list_all(ec2, "DescribeSnapshots", p, "snapshotSet");
}

std::expected<Listing, std::string> own_images(const aws::Client& ec2) {
  aws::QueryParams p;
  p.list("Owner", {"self"}, aws::QueryParams::Lists::ec2);
  // Deprecated images still use their snapshots. An image missing from this list would leave its
  // snapshots marked "live-volume" or "orphaned" in the inventory.
  p.set("IncludeDeprecated", "true");
  return list_all(ec2, "DescribeImages", p, "imagesSet");
}

std::expected<std::map<std::string, InstanceFacts>, std::string> instance_facts(
    const aws::Client& ec2, const Paging& paging) {
  aws::QueryParams p;
  p.set("MaxResults", std::to_string(paging.instances));
  NEBRIX_TRY(listing, list_all(ec2, "DescribeInstances", p, "reservationSet"));
  std::map<std::string, InstanceFacts> out;
  // The paged items are reservations, and one reservation may hold several instances, hence the
  // inner loop. The facts are copied out as strings, so they outlast the listing's documents.
  for (auto res : listing.items) {
    for (auto inst : xml::items(res, "instancesSet", "item")) {
      InstanceFacts f{name_of(ec2_live_service::tags_of(inst)),
                      xml::text_or_empty(inst, "instanceState/name"),
                      xml::text_or_empty(inst, "reason")};
      out.insert_or_assign(xml::text_or_empty(inst, "instanceId"), std::move(f));
    }
  }
  return out;
}

// Volumes and snapshots are essential, and an error in either fails the call. Images and instance
// facts only refine the result, so their errors become warnings and the inventory is still built.
std::expected<EbsInventory, std::string> inventory(const aws::Client& ec2, const Paging& paging) {
  // The four results start as errors and are overwritten below. Each task assigns only its own
  // variable, so they need no lock.
  std::expected<Listing, std::string> vols = std::unexpected(std::string());
  std::expected<Listing, std::string> snaps = std::unexpected(std::string());
  std::expected<Listing, std::string> images = std::unexpected(std::string());
  std::expected<std::map<std::string, InstanceFacts>, std::string> facts =
      std::unexpected(std::string());
  {
    // All four always run to their end, whatever one of them answers.
    runtime::Beside a("ebs-volumes", [&] { vols = all_volumes(ec2, paging); });
    runtime::Beside b("ebs-snapshots", [&] { snaps = own_snapshots(ec2, paging); });
    runtime::Beside c("ebs-images", [&] { images = own_images(ec2); });
    // The fourth listing runs on the calling thread while the other three run beside it.
    facts = instance_facts(ec2, paging);
    // All three tasks are joined before a result is read: looking at `vols`, `snaps` or `images`
    // earlier would race with the task that assigns it.
    runtime::raise_first({a.join(), b.join(), c.join()});
  }
  if (!vols) {
    return std::unexpected(vols.error());
  }
  if (!snaps) {
    return std::unexpected(snaps.error());
  }
  EbsInventory inv;
  if (!images) {
    inv.warnings.push_back(images.error() + " (snapshots used by AMIs may show as orphaned)");
  } else {
    for (auto img : images->items) {
      inv.amis.push_back(ami_of(img));
    }
  }
  // Turns the images' device lists round: from a snapshot id to the images that use it. It stays
  // empty when the images could not be listed, and then no snapshot gets the usage "ami".
  std::unordered_map<std::string, std::vector<AmiRef>> ami_map;
  for (const auto& ami : inv.amis) {
    for (const auto& bd : ami.blockDevices) {
      if (bd.snapshotId) {
        ami_map[*bd.snapshotId].push_back({ami.imageId, ami.name});
      }
    }
  }
  std::map<std::string, InstanceFacts> no_facts;
  if (!facts) {
    inv.warnings.push_back(facts.error() + " (instance names and stopped state unknown)");
  }
  // Both branches are existing maps, so this binds to one of them without a copy. With `no_facts`
  // each attached instance is unknown, and an attached volume reads "in-use".
  const auto& fmap = facts ? *facts : no_facts;
  // Snapshots need the volume names and volumes need the snapshot tally. Collecting the names in a
  // pass of their own lets the snapshots be built first and the volumes last.
  std::unordered_map<std::string, std::string> volume_names;
  for (auto v : vols->items) {
    volume_names.insert_or_assign(xml::text_or_empty(v, "volumeId"),
                                  name_of(ec2_live_service::tags_of(v)));
  }
  std::unordered_map<std::string, Tally> tally;
  for (auto s : snaps->items) {
    inv.snapshots.push_back(snapshot_of(s, volume_names, ami_map));
    const auto& rec = inv.snapshots.back();
    if (rec.volumeId) {
      auto& t = tally[*rec.volumeId];
      ++t.count;
      // Compared as text, which follows time order in the shared UTC form. A snapshot without a
      // start time has been counted above but cannot become the latest.
      if (rec.startTime && (!t.latest || *rec.startTime > *t.latest)) {
        t.latest = rec.startTime;
      }
    }
  }
  for (auto v : vols->items) {
    inv.volumes.push_back(volume_of(v, fmap, tally));
  }
  return inv;
}

// The value of the first tag whose key is exactly "Name". No such tag and an empty one both give
// "", which callers treat as unnamed.
std::string name_of(const std::vector<Tag>& tags) {
  for (const auto& t : tags) {
    if (t.key == "Name") {
      return t.value;
    }
  }
  return "";
}

EbsAmi ami_of(pugi::xml_node n) {
  EbsAmi a;
  a.imageId = xml::text_or_empty(n, "imageId");
  a.name = xml::text_or_empty(n, "name");
  a.description = xml::text_or_empty(n, "description");
  a.state = xml::text_or_empty(n, "imageState");
  // The image's dates are kept as EC2 sent them, without the time_text step that snapshot and
  // volume times go through.
  a.creationDate = opt_text(n, "creationDate");
  a.lastLaunchedTime = opt_text(n, "lastLaunchedTime");
  a.deprecationTime = opt_text(n, "deprecationTime");
  a.is_public = opt_bool(n, "isPublic").value_or(false);
  a.platform = opt_text(n, "platformDetails").value_or("Linux/UNIX");
  a.architecture = opt_text(n, "architecture");
  a.rootDeviceName = opt_text(n, "rootDeviceName");
  a.sourceInstanceId = opt_text(n, "sourceInstanceId");
  a.deregistrationProtection = opt_text(n, "deregistrationProtection");
  for (auto m : xml::items(n, "blockDeviceMapping", "item")) {
    AmiBlockDevice d;
    d.deviceName = xml::text_or_empty(m, "deviceName");
    // A mapping without an `ebs` part, such as an instance store device, is still listed. Its
    // snapshot stays none, so inventory links no snapshot to the image through it.
    if (auto ebs = m.child("ebs")) {
      d.snapshotId = opt_text(ebs, "snapshotId");
      d.sizeGib = opt_int<std::int32_t>(ebs, "volumeSize");
      d.volumeType = opt_text(ebs, "volumeType");
      d.encrypted = opt_bool(ebs, "encrypted");
    }
    a.blockDevices.push_back(std::move(d));
  }
  a.tags = ec2_live_service::tags_of(n);
  return a;
}

// The first match wins, so the order decides: a snapshot with an "aws:backup:" tag whose
// description starts with "Created by CreateImage" is reported as AWS Backup. The backup text may
// stand anywhere in the description, while the other texts must begin it.
std::optional<std::string> managed_by(std::string_view description, const std::vector<Tag>& tags) {
  auto tag_prefix = [&](std::string_view prefix) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const Tag& t) { return t.key.starts_with(prefix); });
  };
  if (tag_prefix("aws:backup:") || description.find("AWS Backup") != std::string_view::npos) {
    return "AWS Backup";
  }
  if (tag_prefix("aws:dlm:") || description.starts_with("Created by DLM")) {
    return "Data Lifecycle Manager";
  }
  if (description.starts_with("Created by CreateImage") ||
      description.starts_with("Copied for DestinationAmi")) {
    return "CreateImage";
  }
  return std::nullopt;
}

// Takes the stop time out of an instance's reason text: "User initiated (yyyy-mm-dd hh:mm:ss GMT)"
// becomes "yyyy-mm-ddThh:mm:ssZ". A reason without such a time, including an empty one, gives
// none.
std::optional<std::string> stop_time(std::string_view reason) {
  // The last parenthesis is the one wanted, since the time closes the text and earlier words may
  // have parentheses of their own.
  auto open = reason.rfind('(');
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  auto close = reason.find(" GMT)", open);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  // Leaves out the parenthesis and the " GMT)" part. In "User initiated (…" the "(" is at 15 and "
  // GMT)" at 35, so 19 characters remain: 10 of date, a space and 8 of time, the lengths checked
  // below.
  auto inner = reason.substr(open + 1, close - open - 1);
  auto blank = inner.find(' ');
  if (blank == std::string_view::npos) {
    return std::nullopt;
  }
  auto date = inner.substr(0, blank);
  auto time = inner.substr(blank + 1);
  if (date.size() != 10 || std::count(date.begin(), date.end(), '-') != 2 || time.size() != 8 ||
      std::count(time.begin(), time.end(), ':') != 2) {
    return std::nullopt;
  }
  return std::string(date) + "T" + std::string(time) + "Z";
}

std::pair<std::string, std::optional<std::string>> classify_volume(
    std::string_view state, const std::vector<const InstanceFacts*>& attached) {
  if (state == "available") {
    return {"unattached", std::nullopt};
  }
  // The test for attachments matters: all_of is true for an empty list, so an in-use volume with
  // none listed would read "stopped-instance". It falls through to "other" instead.
  if (state == "in-use" && !attached.empty()) {
    bool all_stopped = std::all_of(attached.begin(), attached.end(), [](const InstanceFacts* f) {
      return f != nullptr && f->state == "stopped";
    });
    if (!all_stopped) {
      return {"in-use", std::nullopt};
    }
    std::optional<std::string> idle;
    // A volume attached to several instances became idle only when the last of them stopped, so
    // the latest time is kept. It stays none when no reason holds a time.
    for (const auto* f : attached) {
      auto t = stop_time(f->reason);
      if (t && (!idle || *t > *idle)) {
        idle = t;
      }
    }
    return {"stopped-instance", idle};
  }
  return {"other", std::nullopt};
}

// One line of text for each volume, such as "optimizing → gp3 (57%)". A missing progress reads as
// 0%, and if a volume occurs twice, its later entry replaces the earlier one.
std::map<std::string, std::string> modification_map(const std::vector<pugi::xml_node>& mods) {
  std::map<std::string, std::string> out;
  for (auto m : mods) {
    auto progress = opt_int<std::int64_t>(m, "progress").value_or(0);
    out.insert_or_assign(xml::text_or_empty(m, "volumeId"),
                         xml::text_or_empty(m, "modificationState") + " \u2192 " +
                             xml::text_or_empty(m, "targetVolumeType") + " (" +
                             std::to_string(progress) + "%)");
  }
  return out;
}

std::expected<std::map<std::string, std::string>, std::string> modifications(
    const aws::Client& ec2) {
  aws::QueryParams p;
  // EC2 leaves out completed and failed changes, so a volume absent from the result has no change
  // under way.
  p.filter("modification-state", {"modifying", "optimizing"});
  // Every page: a busy region would otherwise lose the later ones.
  NEBRIX_TRY(listing, list_all(ec2, "DescribeVolumesModifications", p, "volumeModificationSet"));
  return modification_map(listing.items);
}

// Polls until the snapshot is completed, reports an error or the wait runs out. Success is
// returned only after an answer that showed this snapshot as completed, which is what
// delete_volumes relies on before it deletes.
std::expected<void, std::string> wait_snapshot_completed(const aws::Client& ec2,
                                                         const std::string& snapshot_id,
                                                         const WaiterOptions& o) {
  if (snapshot_id.empty()) {
    // No id would describe every snapshot of the account.
    return std::unexpected(std::string("failed to construct waiter"));
  }
  // A clock or sleep given in the options replaces the real one, so the loop can run without real
  // waiting.
  auto now = [&] { return o.now ? o.now() : std::chrono::steady_clock::now(); };
  auto sleep = [&](std::chrono::milliseconds d) {
    if (o.sleep) {
      o.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  };
  const auto start = now();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(o.max_wait);
  std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    aws::QueryParams p;
    p.list("SnapshotId", {snapshot_id}, aws::QueryParams::Lists::ec2);
    auto doc = ec2.query("DescribeSnapshots", ec2_api_version, p);
    // A failed request ends the wait at once instead of being tried again in this loop; the caller
    // then keeps the volume.
    if (!doc) {
      return std::unexpected(std::string("operation failed while waiting"));
    }
    // `all_done` starts true and stays so for an answer that does not hold the snapshot yet. `any`
    // keeps such an answer from counting as completion.
    bool any = false;
    bool all_done = true;
    for (auto s : xml::items(doc->document_element(), "snapshotSet", "item")) {
      if (xml::text_or_empty(s, "snapshotId") != snapshot_id) {
        continue;  // judge only the snapshot we made
      }
      any = true;
      auto state = xml::text_or_empty(s, "status");
      if (state == "error") {
        return std::unexpected(std::string("waiting failed"));
      }
      all_done = all_done && state == "completed";
    }
    if (any && all_done) {
      return {};
    }
    // The time is checked after the poll, and the sleep below is cut to what is left, so one last
    // poll happens at the limit. With 60 s allowed, 50 s gone and a delay of 15 s, it sleeps 10 s,
    // polls again and only then gives up.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    if (elapsed >= limit) {
      return std::unexpected("exceeded max wait time (" + std::to_string(o.max_wait.count()) +
                             "s)");
    }
    // Delays double from the minimum up to the maximum, each drawn between the two.
    auto ceiling = o.min_delay * (std::int64_t{1} << std::min(attempt, 16));
    // With a minimum of 15 s and a maximum of 120 s the ceilings run 15, 30, 60, 120 and stay
    // there. The shift stops at 16 so that a long wait cannot overflow it. The maximum must not be
    // below the minimum, because the distribution needs its bounds in order.
    ceiling = std::min(ceiling, o.max_delay);
    std::uniform_int_distribution<std::int64_t> pick(o.min_delay.count(), ceiling.count());
    auto delay = std::chrono::milliseconds(pick(rng));
    sleep(std::min(delay, limit - elapsed));
  }
}

std::string backup_label(const aws::Client& ec2, const std::string& volume_id) {
  if (volume_id.empty()) {
    return volume_id;  // no id would list every volume
  }
  aws::QueryParams p;
  p.list("VolumeId", {volume_id}, aws::QueryParams::Lists::ec2);
  auto doc = ec2.query("DescribeVolumes", ec2_api_version, p);
  // A failed lookup or an unnamed volume falls back to the id. The label only goes into a tag, so
  // it must not stop the backup.
  if (doc) {
    auto vols = xml::items(doc->document_element(), "volumeSet", "item");
    if (!vols.empty()) {
      auto name = name_of(ec2_live_service::tags_of(vols.front()));
      if (!name.empty()) {
        return name;
      }
    }
  }
  return volume_id;
}

// Returns as soon as EC2 has accepted the request, when the snapshot may still be pending; a
// caller that needs the finished copy must wait for it. The id is empty if the answer holds none.
std::expected<std::string, std::string> create_snapshot(const aws::Client& ec2,
                                                        const std::string& volume_id,
                                                        const std::string& description) {
  auto label = backup_label(ec2, volume_id);
  aws::QueryParams p;
  p.set("VolumeId", volume_id);
  p.set("Description", description);
  // The tag travels with the create request, so no second call is needed to name the snapshot. A
  // volume named "db" gets "db (backup)".
  p.set("TagSpecification.1.ResourceType", "snapshot");
  p.set("TagSpecification.1.Tag.1.Key", "Name");
  p.set("TagSpecification.1.Tag.1.Value", label + " (backup)");
  auto doc = ec2.query("CreateSnapshot", ec2_api_version, p);
  if (!doc) {
    return std::unexpected(sdk_err("CreateSnapshot", doc.error()));
  }
  return xml::text_or_empty(doc->document_element(), "snapshotId");
}

// IOPS and throughput for a gp3 volume of this size. 100 GiB asks for 300 IOPS, raised to 3000,
// with 125; 2000 GiB gives 6000 with 250; 6000 GiB asks for 18000, lowered to 16000, with 250.
// Exactly 170 GiB still gets 125.
std::pair<std::int32_t, std::int32_t> gp3_settings(std::int32_t size_gib) {
  // Multiplied in 64 bits, since three times a large 32-bit size could overflow before the clamp.
  std::int64_t iops = std::clamp<std::int64_t>(std::int64_t{3} * size_gib, 3000, 16000);
  return {static_cast<std::int32_t>(iops), size_gib > 170 ? 250 : 125};
}

// Takes the volumes one after another, without a batch, and goes on after a failure. Success means
// that the snapshot was started, not that it is complete.
std::vector<ActionResult> create_snapshots(const aws::Client& ec2,
                                           const std::vector<std::string>& volume_ids) {
  std::vector<ActionResult> out;
  for (const auto& id : volume_ids) {
    auto snap = create_snapshot(ec2, id, "Manual snapshot of " + id);
    if (!snap) {
      out.push_back(failed(id, snap.error()));
    } else {
      out.push_back({id, true, std::nullopt, *snap});
    }
  }
  return out;
}

// Deletes each volume, after a completed backup if `snapshot_first` is set. If the backup cannot
// be started, names no id or does not complete, the volume stays and its result tells why.
std::vector<ActionResult> delete_volumes(const aws::Client& ec2,
                                         const std::vector<std::string>& volume_ids,
                                         bool snapshot_first, const BatchOptions& options) {
  // `created` is passed into both outcomes, so a backup that was made is reported even when the
  // deletion fails.
  auto delete_one = [&](const std::string& id,
                        const std::optional<std::string>& created) -> ActionResult {
    aws::QueryParams p;
    p.set("VolumeId", id);
    auto doc = ec2.query("DeleteVolume", ec2_api_version, p);
    if (!doc) {
      return failed(id, sdk_err("DeleteVolume", doc.error()), created);
    }
    return {id, true, std::nullopt, created};
  };
  if (!snapshot_first) {
    return batch(volume_ids, options.max_in_flight,
                 [&](const std::string& id) { return delete_one(id, std::nullopt); });
  }
  // The backups are requested under the cap, but every volume then waits for its own snapshot
  // at once: a wait mostly sleeps, and holding a slot through it would stretch the batch to
  // several times its slowest snapshot.
  std::vector<ActionResult> out(volume_ids.size());
  // Indexes into `volume_ids` and `out` of the volumes whose backup was started, in the order the
  // requests ended. Only this list is shared between tasks and needs the lock; each slot of `out`
  // has one writer.
  std::vector<std::size_t> waiting;
  std::mutex mu;
  run_bounded(volume_ids.size(), options.max_in_flight, [&](std::size_t i) {
    const auto& id = volume_ids[i];
    auto snap = create_snapshot(ec2, id, "Backup of " + id + " before deletion");
    if (!snap) {
      out[i] = failed(id, snap.error());
    } else if (snap->empty()) {
      // Without an id nothing can be waited on, so the volume stays.
      out[i] = failed(id, "CreateSnapshot: the answer named no snapshot");
    } else {
      // Provisional: not ok until the volume is really deleted, with the snapshot id kept for the
      // wait below.
      out[i] = {id, false, std::nullopt, *snap};
      std::lock_guard lock(mu);
      waiting.push_back(i);
    }
  });
  // The limit equals the number of items, so no wait queues behind another. The deletions that
  // follow the waits are therefore not held to `max_in_flight`.
  run_bounded(waiting.size(), waiting.size(), [&](std::size_t w) {
    auto& r = out[waiting[w]];
    auto waited = wait_snapshot_completed(ec2, *r.created, options.waiter);
    // The deletion below is reached only past this check; moving it earlier could destroy a volume
    // whose backup is unfinished.
    if (!waited) {
      r = failed(r.id, "Snapshot " + *r.created + " did not complete: " + waited.error(),
                 r.created);
      return;
    }
    // The arguments refer into `r`, yet the new result is complete before the assignment
    // overwrites it.
    r = delete_one(r.id, r.created);
  });
  return out;
}

std::vector<ActionResult> delete_snapshots(const aws::Client& ec2,
                                           const std::vector<std::string>& snapshot_ids,
                                           const BatchOptions& options) {
  return batch(snapshot_ids, options.max_in_flight, [&](const std::string& id) -> ActionResult {
    aws::QueryParams p;
    p.set("SnapshotId", id);
    auto doc = ec2.query("DeleteSnapshot", ec2_api_version, p);
    if (!doc) {
      // EC2 refuses to delete a snapshot that a registered AMI still uses. The refusal becomes
      // this id's error, and the other ids go on.
      return failed(id, sdk_err("DeleteSnapshot", doc.error()));
    }
    return {id, true, std::nullopt, std::nullopt};
  });
}

// Reads all sizes in one request, then modifies the volumes under the cap with settings made from
// their sizes.
std::vector<ActionResult> modify_to_gp3(const aws::Client& ec2,
                                        const std::vector<std::string>& volume_ids,
                                        const BatchOptions& options) {
  if (volume_ids.empty()) {
    return {};  // no ids would list every volume
  }
  aws::QueryParams p;
  p.list("VolumeId", volume_ids, aws::QueryParams::Lists::ec2);
  auto doc = ec2.query("DescribeVolumes", ec2_api_version, p);
  // Without sizes no settings can be chosen, so no volume is changed and each id gets the same
  // error.
  if (!doc) {
    auto text = sdk_err("DescribeVolumes", doc.error());
    std::vector<ActionResult> out;
    for (const auto& id : volume_ids) {
      out.push_back(failed(id, text));
    }
    return out;
  }
  std::unordered_map<std::string, std::int32_t> sizes;
  for (auto v : xml::items(doc->document_element(), "volumeSet", "item")) {
    sizes.insert_or_assign(xml::text_or_empty(v, "volumeId"),
                           opt_int<std::int32_t>(v, "size").value_or(0));
  }
  return batch(volume_ids, options.max_in_flight, [&](const std::string& id) -> ActionResult {
    auto it = sizes.find(id);
    // An id missing from the answer counts as size 0, which gives the lowest settings, 3000 and
    // 125. The request is still sent, so EC2's own answer decides the result for that id.
    auto [iops, throughput] = gp3_settings(it == sizes.end() ? 0 : it->second);
    aws::QueryParams m;
    m.set("VolumeId", id);
    m.set("VolumeType", "gp3");
    m.set("Iops", std::to_string(iops));
    m.set("Throughput", std::to_string(throughput));
    auto r = ec2.query("ModifyVolume", ec2_api_version, m);
    if (!r) {
      return failed(id, sdk_err("ModifyVolume", r.error()));
    }
    return {id, true, std::nullopt, std::nullopt};
  });
}

// EC2 deletes the snapshots as part of the deregistration and reports on each. A refused snapshot
// therefore shows up in a successful answer, not as a failed request.
std::vector<ActionResult> deregister_images(const aws::Client& ec2,
                                            const std::vector<std::string>& image_ids,
                                            bool delete_snapshots, const BatchOptions& options) {
  return batch(image_ids, options.max_in_flight, [&](const std::string& id) -> ActionResult {
    aws::QueryParams p;
    p.set("ImageId", id);
    p.set("DeleteAssociatedSnapshots", delete_snapshots ? "true" : "false");
    auto doc = ec2.query("DeregisterImage", ec2_api_version, p);
    if (!doc) {
      return failed(id, sdk_err("DeregisterImage", doc.error()));
    }
    auto results = xml::items(doc->document_element(), "deleteSnapshotResultSet", "item");
    std::vector<std::string> kept;
    for (auto r : results) {
      auto code = xml::text(r, "returnCode");
      // An entry without a return code is not taken as a failure.
      if (code && *code != "success") {
        kept.push_back(xml::text_or_empty(r, "snapshotId") + " (" + *code + ")");
      }
    }
    // Not ok here means that some snapshots remain; the image itself is already deregistered. With
    // three snapshots and one refused, `error` names that one and `created` reads "2 snapshot(s)
    // deleted".
    ActionResult out{id, kept.empty(), std::nullopt, std::nullopt};
    if (!kept.empty()) {
      std::string joined;
      for (const auto& k : kept) {
        joined += (joined.empty() ? "" : ", ") + k;
      }
      out.error = "AMI deregistered; snapshots not deleted: " + joined;
    }
    if (delete_snapshots) {
      out.created = std::to_string(results.size() - kept.size()) + " snapshot(s) deleted";
    }
    return out;
  });
}

// One lookup covers many images, so each reference is returned with its image id for the caller to
// sort back.
std::expected<std::vector<std::pair<std::string, ImageRef>>, std::string> image_references(
    const aws::Client& ec2, const std::vector<std::string>& image_ids) {
  aws::QueryParams p;
  p.list("ImageId", image_ids, aws::QueryParams::Lists::ec2);
  p.set("IncludeAllResourceTypes", "true");
  NEBRIX_TRY(listing, list_all(ec2, "DescribeImageReferences", p, "imageReferenceSet"));
  std::vector<std::pair<std::string, ImageRef>> out;
  for (auto r : listing.items) {
    out.push_back({xml::text_or_empty(r, "imageId"),
                   {xml::text_or_empty(r, "resourceType"), xml::text_or_empty(r, "arn")}});
  }
  return out;
}

// Works in two phases: first the references of all images, looked up in groups, then for each
// image its sharing and, if it is shared, a usage report. The results come in the order the images
// finish.
std::vector<ReportStart> start_usage_reports(const aws::Client& ec2,
                                             const std::vector<std::string>& image_ids,
                                             const ReportLimits& limits) {
  using Refs = std::variant<std::vector<ImageRef>, std::string>;
  std::vector<std::vector<std::string>> groups;
  // With 10 ids to a lookup, 23 images make groups of 10, 10 and 3. `ids_per_lookup` must be above
  // 0, or the index would never advance.
  for (std::size_t i = 0; i < image_ids.size(); i += limits.ids_per_lookup) {
    auto end = std::min(image_ids.size(), i + limits.ids_per_lookup);
    groups.emplace_back(image_ids.begin() + static_cast<std::ptrdiff_t>(i),
                        image_ids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::mutex mu;  // guards refs while the lookups run
  std::map<std::string, Refs> refs;
  run_bounded(groups.size(), limits.lookups_in_flight, [&](std::size_t g) {
    auto found = image_references(ec2, groups[g]);
    std::lock_guard lock(mu);
    // A failed lookup marks only its own group, so the other images keep their references.
    if (!found) {
      for (const auto& id : groups[g]) {
        refs.insert_or_assign(id, found.error());
      }
      return;
    }
    // Each id gets an empty list before the answers are sorted in. An image without references
    // thus reads as checked with none found, not as "not checked".
    for (const auto& id : groups[g]) {
      refs.insert_or_assign(id, std::vector<ImageRef>{});
    }
    std::set<std::string> mine(groups[g].begin(), groups[g].end());
    for (auto& [image, ref] : *found) {
      auto it = refs.find(image);
      // References for an image outside this group are passed over.
      if (mine.contains(image) && it != refs.end()) {
        if (auto* list = std::get_if<std::vector<ImageRef>>(&it->second)) {
          list->push_back(std::move(ref));
        }
      }
    }
  });

  std::vector<ReportStart> out;
  // Starts after all lookups have ended. `refs` is only read from here on and needs no lock; the
  // same mutex now guards `out`.
  run_bounded(image_ids.size(), limits.images_in_flight, [&](std::size_t i) {
    const auto& id = image_ids[i];
    ReportStart r;
    r.imageId = id;
    if (auto it = refs.find(id); it == refs.end()) {
      r.referencesError = "not checked";
    } else if (const auto* list = std::get_if<std::vector<ImageRef>>(&it->second)) {
      r.references = *list;
    } else {
      r.referencesError = std::get<std::string>(it->second);
    }
    // Moves the result away, so it must be the last use of `r` on every path out of the task.
    auto finish = [&] {
      std::lock_guard lock(mu);
      out.push_back(std::move(r));
    };
    aws::QueryParams a;
    a.set("ImageId", id);
    a.set("Attribute", "launchPermission");
    auto attr = ec2.query("DescribeImageAttribute", ec2_api_version, a);
    if (!attr) {
      r.error = sdk_err("DescribeImageAttribute", attr.error());
      return finish();
    }
    for (auto perm : xml::items(attr->document_element(), "launchPermission", "item")) {
      for (auto key : {"group", "userId", "organizationArn", "organizationalUnitArn"}) {
        if (auto v = xml::text(perm, key)) {
          r.sharedWith.push_back(std::move(*v));
          // Leaves the key loop only: each permission adds at most one entry, under the first of
          // the four keys it has.
          break;
        }
      }
    }
    // An image shared with no one has no use by other accounts to report. Its result carries the
    // references, with neither a report id nor an error.
    if (r.sharedWith.empty()) {
      return finish();
    }
    aws::QueryParams c;
    c.set("ImageId", id);
    c.set("ResourceType.1.ResourceType", "ec2:Instance");
    c.set("ResourceType.2.ResourceType", "ec2:LaunchTemplate");
    auto created = ec2.query("CreateImageUsageReport", ec2_api_version, c);
    if (created) {
      r.reportId = xml::text_or_empty(created->document_element(), "reportId");
      return finish();
    }
    // A report still being built for the image blocks a new one; reuse the newest pending.
    aws::QueryParams d;
    d.list("ImageId", {id}, aws::QueryParams::Lists::ec2);
    auto listed = ec2.query("DescribeImageUsageReports", ec2_api_version, d);
    // A handle into `listed`, which lives until the task ends. If that request failed, no
    // candidate is found and the create error below is reported.
    std::optional<pugi::xml_node> best;
    std::string best_time;
    if (listed && !id.empty()) {
      for (auto rep : xml::items(listed->document_element(), "imageUsageReportSet", "item")) {
        if (xml::text_or_empty(rep, "state") != "pending" ||
            xml::text_or_empty(rep, "imageId") != id) {
          continue;  // only this image's own reports
        }
        auto t = time_key(rep, "creationTime");
        // Times are cut to whole seconds, so two reports may tie; the one later in the answer then
        // wins. A report without a time can be chosen only while no dated one has been seen.
        if (!best || t >= best_time) {
          best = rep;
          best_time = t;
        }
      }
    }
    if (best) {
      if (auto rid = xml::text(*best, "reportId")) {
        r.reportId = *rid;
        return finish();
      }
    }
    // The error of the create request is reported, since the search for a pending report was only
    // a fallback for it.
    r.error = sdk_err("CreateImageUsageReport", created.error());
    finish();
  });
  return out;
}

// Lists the reports first, then the entries of those that are ready, and joins the two by report
// id. Reports still being built are returned without entries, so the caller can poll again.
std::expected<std::vector<UsageReport>, std::string> poll_usage_reports(
    const aws::Client& ec2, const std::vector<std::string>& report_ids) {
  std::vector<UsageReport> reports;
  if (report_ids.empty()) {
    return reports;  // no ids would list every report of the account
  }
  constexpr std::size_t group = 100;
  // 250 ids are asked for as 100, 100 and 50. An error in one group ends the whole poll, and
  // nothing from the earlier groups is returned.
  for (std::size_t i = 0; i < report_ids.size(); i += group) {
    std::vector<std::string> ids(
        report_ids.begin() + static_cast<std::ptrdiff_t>(i),
        report_ids.begin() + static_cast<std::ptrdiff_t>(std::min(report_ids.size(), i + group)));
    aws::QueryParams p;
    p.list("ReportId", ids, aws::QueryParams::Lists::ec2);
    NEBRIX_TRY(listing, list_all(ec2, "DescribeImageUsageReports", p, "imageUsageReportSet"));
    for (auto r : listing.items) {
      // The texts are copied out of the nodes, because the listing and its documents end with this
      // round of the loop. The entries stay empty until the join at the end.
      reports.push_back({xml::text_or_empty(r, "imageId"),
                         xml::text_or_empty(r, "reportId"),
                         xml::text_or_empty(r, "state"),
                         opt_text(r, "stateReason"),
                         opt_time(r, "creationTime"),
                         opt_time(r, "expirationTime"),
                         {}});
    }
  }
  // Entries are requested only for finished reports. The empty id is left out because it could not
  // be matched to a report.
  std::vector<std::string> available;
  for (const auto& r : reports) {
    if (r.state == "available" && !r.reportId.empty()) {
      available.push_back(r.reportId);
    }
  }
  std::unordered_map<std::string, std::vector<UsageReportEntry>> entries;
  for (std::size_t i = 0; i < available.size(); i += group) {
    std::vector<std::string> ids(
        available.begin() + static_cast<std::ptrdiff_t>(i),
        available.begin() + static_cast<std::ptrdiff_t>(std::min(available.size(), i + group)));
    aws::QueryParams p;
    p.list("ReportId", ids, aws::QueryParams::Lists::ec2);
    NEBRIX_TRY(listing,
               list_all(ec2, "DescribeImageUsageReportEntries", p, "imageUsageReportEntrySet"));
    for (auto e : listing.items) {
      // One listing mixes the entries of up to 100 reports, so they are gathered by report id. A
      // missing or unreadable count becomes 0, and the entry is kept.
      entries[xml::text_or_empty(e, "reportId")].push_back(
          {xml::text_or_empty(e, "accountId"), xml::text_or_empty(e, "resourceType"),
           opt_int<std::int64_t>(e, "usageCount").value_or(0)});
    }
  }
  for (auto& r : reports) {
    if (r.state != "available") {
      continue;
    }
    // A finished report without usage has no key here and keeps its empty list; its state tells it
    // apart from one that is still pending.
    if (auto it = entries.find(r.reportId); it != entries.end()) {
      r.entries = it->second;
    }
  }
  return reports;
}

}  // namespace nebrix::ebs_service
