// A download to a file stages through the door every export takes: the replaced file's access
// list, attributes, owner and bits stay (a set-id bit never does), every name the file system
// takes can be downloaded to, a link planted at "<name>.part" is never written through, and
// stale temporaries go. Against moto.
#include <filesystem>
#include <optional>
#include <string>

#include "peers/acl_targets.hpp"
#include "peers/door_checks.hpp"
#include "peers/user_file_table.hpp"
#include "s3_harness.hpp"

namespace nebrix::s3_test {
namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;

class S3DownloadDoor : public MotoS3 {
 protected:
  void SetUp() override {
    MotoS3::SetUp();
    if (IsSkipped()) {
      return;
    }
    bucket_ = make_bucket();
    put(bucket_, "report.csv", body_, "text/csv");
    connect();
  }
  // s3_download_to_path of the object to `p`: the error, or nothing when `p` holds the object.
  std::optional<std::string> download(const fs::path& p) {
    auto [ref, id] = channel();
    auto r = call(
        "s3_download_to_path",
        {{"bucket", bucket_}, {"key", "report.csv"}, {"path", p.string()}, {"onProgress", ref}});
    if (!r) {
      return r.error();
    }
    EXPECT_EQ(std::get<Json>(*r)["size"], body_.size());
    EXPECT_EQ(read_file(p), body_);
    return std::nullopt;
  }
  nt::ReplaceFile downloader() {
    return [this](const fs::path& p) { return download(p); };
  }
  static void write_old(const fs::path& p) { write_file(p, "old"); }

  std::string bucket_;
  std::string body_ = "id,name\n1,downloaded\n";
  TempDir dir_;
};

TEST_F(S3DownloadDoor, TheReplacedFileKeepsItsAccessListAttributesAndMode_Issue63) {
  const nt::NoAclFolder no_acl;
  nt::expect_access_kept(dir_.path() / "kept", &no_acl, "csv", write_old, downloader());
  nt::expect_new_file_as_created(dir_.path() / "created", no_acl, "csv", downloader());
}

TEST_F(S3DownloadDoor, NamesUpTo255BytesAndAnotherUsersSetIdFile_Issue63) {
  nt::expect_long_names_replaced(dir_.path(), "csv", write_old, downloader());
  nt::expect_set_id_bits_dropped(dir_.path(), "csv", write_old, downloader());
}

TEST_F(S3DownloadDoor, ALinkAtThePartNameIsNeverWrittenThroughAndStaleTemporariesGo_Issue63) {
  const auto target = dir_.path() / "report.csv";
  write_old(target);
  nt::expect_planted_link_ignored(target, target.string() + ".part", dir_.path() / "victim",
                                  downloader());
  nt::expect_stale_temporary_swept(target, downloader());
  // A download into a new name beside a dangling link at its part name writes nothing there.
  const auto fresh = dir_.path() / "fresh.csv";
  fs::create_symlink(dir_.path() / "planted", fresh.string() + ".part");
  EXPECT_EQ(download(fresh).value_or("done"), "done");
  EXPECT_FALSE(fs::exists(dir_.path() / "planted"));
}

// The download through the table of what may stand at the name (peers/user_file_table.hpp).
class S3DownloadUserFileDoor : public S3DownloadDoor,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(S3DownloadUserFileDoor, TheDownload_Issue67) {
  if (IsSkipped()) {
    return;
  }
  ::chmod(dir_.path().c_str(), 0755);
  const fs::path root = dir_.path() / "cases";
  fs::create_directories(root);
  nt::expect_user_file_case(root, GetParam(),
                            {"Could not write the download: ", "csv", "old", true, false,
                             [this](const fs::path& p) { return download(p); }});
}

INSTANTIATE_TEST_SUITE_P(Cases, S3DownloadUserFileDoor,
                         ::testing::ValuesIn(nt::user_file_case_ids()), nt::user_file_case_name);

}  // namespace
}  // namespace nebrix::s3_test
