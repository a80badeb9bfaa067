// The updater's replacement of the installed program stages through the door every export takes:
// the program keeps its access list, attributes, owner and bits (a set-id bit never), a link
// planted at the name its temporary once had is never written through, and stale temporaries go.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "peers/acl_targets.hpp"
#include "peers/door_checks.hpp"
#include "platform/shell/updater.hpp"
#include "process_fixture.hpp"

namespace nebrix::shell {
namespace {

namespace fs = std::filesystem;
namespace nt = nebrix::testing;

std::optional<std::string> install(const fs::path& p) {
  const std::string image =
      "\x7f"
      "ELF new image";
  auto r = updater::replace_file(p, image);
  if (!r) {
    return r.error();
  }
  EXPECT_EQ(nt::door_slurp(p), image);
  return std::nullopt;
}

void write_old(const fs::path& p) { std::ofstream(p) << "old image"; }

class UpdaterDoor : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = fs::path(testing::make_temp_dir());
};

TEST_F(UpdaterDoor, TheReplacedProgramKeepsItsAccessListAttributesAndOwner_Issue63) {
  const nt::NoAclFolder no_acl;
  nt::expect_access_kept(dir_, &no_acl, "AppImage", write_old, install);
}

TEST_F(UpdaterDoor, LongNamesSetIdBitsLinksAndStaleTemporaries_Issue63) {
  nt::expect_long_names_replaced(dir_ / "long", "AppImage", write_old, install);
  nt::expect_set_id_bits_dropped(dir_, "AppImage", write_old, install);

  const auto image = dir_ / "Nebrix.AppImage";
  write_old(image);
  ASSERT_EQ(::chmod(image.c_str(), 0755), 0);
  nt::expect_planted_link_ignored(image, image.string() + ".update-tmp", dir_ / "victim", install);
  nt::expect_stale_temporary_swept(image, install);
}

TEST_F(UpdaterDoor, AFailedWriteKeepsTheOldProgramAndLeavesNothingBeside_Issue63) {
  const auto image = dir_ / "Nebrix.AppImage";
  write_old(image);
  const auto missing = dir_ / "no-dir" / "Nebrix.AppImage";
  auto refused = updater::replace_file(missing, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to install the update: cannot write beside " +
                                 missing.string() + ": No such file or directory");
  EXPECT_EQ(nt::door_slurp(image), "old image");
  EXPECT_EQ(nt::door_names_in(dir_), std::set<std::string>{"Nebrix.AppImage"});
}

}  // namespace
}  // namespace nebrix::shell
