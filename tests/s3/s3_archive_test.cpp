// Archives made here by Debian's zip, 7z, tar and gzip, put in moto and read through the
// commands; damaged copies of them must give error texts, never a crash.
#include "brookvault/s3_archive.hpp"

#include "s3_harness.hpp"

namespace nebrix::s3_test {
namespace {

// Gives each test a fresh bucket and a source folder with a nested file, a highly compressible one
// and an empty one. Archives are built beside that folder, uploaded, and read back through the
// commands.
class Archives : public MotoS3 {
 protected:
  void SetUp() override {
    MotoS3::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the bucket and connection are used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    bucket_ = make_bucket();
    connect();
    auto src = dir_.path() / "src";
    std::filesystem::create_directories(src / "docs");
    write_file(src / "docs" / "readme.txt", "hello archive\n");
    write_file(src / "data.csv", std::string(100000, 'x'));
    write_file(src / "empty.txt", "");
  }

  // Runs `command` in the source folder and uploads `file` under `key`.
  void make(const std::string& command, const std::string& file, const std::string& key,
            const std::string& content_type = {}) {
    // The command runs inside src, so it writes its archive as "../name", which lands in dir_,
    // where the next line reads it.
    run("cd " + (dir_.path() / "src").string() + " && " + command);
    put(bucket_, key, read_file(dir_.path() / file), content_type);
  }
  // Runs a listing that must succeed. `extra` is applied last, so it can add limits or replace the
  // bucket and key.
  Json list(const std::string& command, const std::string& key, Json extra = Json::object()) {
    Json o = {{"bucket", bucket_}, {"key", key}};
    for (auto& [k, v] : extra.items()) {
      o[k] = v;
    }
    return ok(command, {{"options", o}});
  }
  // Counterpart of list() for a listing that must fail; it returns the error text.
  std::string list_err(const std::string& command, const std::string& key,
                       Json extra = Json::object()) {
    Json o = {{"bucket", bucket_}, {"key", key}};
    for (auto& [k, v] : extra.items()) {
      o[k] = v;
    }
    return err(command, {{"options", o}});
  }
  Json entry_named(const Json& listing, const std::string& name) {
    for (const auto& e : listing["entries"]) {
      if (e["name"] == name) {
        return e;
      }
    }
    // This failure does not stop the test: the caller goes on with a null value, and the message
    // shows the whole listing.
    ADD_FAILURE() << name << " not in " << listing;
    return Json();
  }

  TempDir dir_;
  std::string bucket_;
};

TEST_F(Archives, ZipListingsAndEntryReadsWithAndWithoutPasswords) {
  // Recursing into docs stores the folder as an entry of its own, so three files give four
  // entries.
  make("zip -qr ../plain.zip docs data.csv empty.txt", "plain.zip", "plain.zip");
  // -P uses the traditional zip encryption and the next archive uses AES-256, so both schemes go
  // through the same password checks below.
  make("zip -qP s3cret ../locked.zip docs/readme.txt data.csv", "locked.zip", "locked.zip");
  make("7z a -tzip -pa3s -mem=AES256 ../aes.zip docs/readme.txt >/dev/null", "aes.zip", "aes.zip");

  auto plain = list("s3_list_zip_entries", "plain.zip");
  EXPECT_EQ(plain["total_entries"], 4);
  EXPECT_EQ(plain["truncated"], false);
  auto folder = entry_named(plain, "docs/");
  EXPECT_EQ(folder["is_dir"], true);
  EXPECT_EQ(folder["size"], 0);
  auto csv = entry_named(plain, "data.csv");
  EXPECT_EQ(csv["size"], 100000);
  EXPECT_LT(csv["compressed_size"].get<int>(), 1000);
  // The files were written moments ago, so the exact time is unknown; 19 is the length of a
  // "1970-01-02 00:00:00" style stamp.
  EXPECT_EQ(csv["modified"].get<std::string>().size(), 19U) << csv;
  EXPECT_EQ(csv["encrypted"], false);
  auto two = list("s3_list_zip_entries", "plain.zip", {{"max_entries", 2}});
  EXPECT_EQ(two["entries"].size(), 2U);
  EXPECT_EQ(two["truncated"], true);
  // Zero is a real limit here, not a request for everything: no entries come back and the listing
  // counts as truncated.
  auto none = list("s3_list_zip_entries", "plain.zip", {{"max_entries", 0}});
  EXPECT_EQ(none["entries"].size(), 0U);
  EXPECT_EQ(none["truncated"], true);
  // The entry that crosses the byte budget is listed, the next one is not.
  auto budget = list("s3_list_zip_entries", "plain.zip", {{"max_bytes", 10}});
  EXPECT_EQ(budget["truncated"], true);
  EXPECT_LT(budget["entries"].size(), 4U);
  // max_size_bytes limits the archive itself and fails the command, unlike the two limits above,
  // which shorten the listing. The prefix is 16 characters long.
  EXPECT_EQ(list_err("s3_list_zip_entries", "plain.zip", {{"max_size_bytes", 10}}).substr(0, 16),
            "File too large: ");

  // Listing needs no password even when entries are encrypted; they are just flagged.
  auto locked = list("s3_list_zip_entries", "locked.zip");
  EXPECT_EQ(entry_named(locked, "data.csv")["encrypted"], true);
  EXPECT_EQ(entry_named(list("s3_list_zip_entries", "aes.zip"), "docs/readme.txt")["encrypted"],
            true);

  // This command takes its arguments at the top level rather than under "options". The raw result
  // is returned so that callers can check success and errors alike.
  auto read = [&](const std::string& key, const std::string& entry, Json extra = Json::object()) {
    Json a = {{"bucket", bucket_}, {"key", key}, {"entry", entry}};
    for (auto& [k, v] : extra.items()) {
      a[k] = v;
    }
    return call("s3_zip_entry", a);
  };
  // Must be given a successful result holding Bytes, hence the ASSERT before its uses.
  auto text = [](const CommandResult& r) {
    const auto& b = std::get<Bytes>(*r).data;
    return std::string(b.begin(), b.end());
  };
  auto r = read("plain.zip", "docs/readme.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(r), "hello archive\n");
  // The cap shortens the data without an error: 10 of the 100000 bytes come back.
  r = read("plain.zip", "data.csv", {{"maxBytes", 10}});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r), "xxxxxxxxxx");
  r = read("plain.zip", "data.csv", {{"maxBytes", 0}});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r), "");
  // A password given for an entry that is not encrypted is ignored.
  r = read("plain.zip", "docs/readme.txt", {{"password", "unused"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r), "hello archive\n");
  // Entries are looked up by their stored path, so this name does not find docs/readme.txt.
  EXPECT_EQ(read("plain.zip", "README.txt").error(),
            "Failed to read README.txt: specified file not found in archive");

  for (const auto& [key, entry, password] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"locked.zip", "data.csv", "s3cret"}, {"aes.zip", "docs/readme.txt", "a3s"}}) {
    SCOPED_TRACE(key);
    // A missing password and a wrong one give different fixed texts, so a caller can tell whether
    // to ask for the first time or again.
    EXPECT_EQ(read(key, entry).error(), "PASSWORD_REQUIRED");
    EXPECT_EQ(read(key, entry, {{"password", ""}}).error(), "PASSWORD_REQUIRED");
    EXPECT_EQ(read(key, entry, {{"password", "wrong"}}).error(), "INVALID_PASSWORD");
    auto good = read(key, entry, {{"password", password}});
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(text(good), entry == "data.csv" ? std::string(100000, 'x') : "hello archive\n");
  }
}

TEST_F(Archives, Zip64ListsItsEntries) {
  // zip writes ZIP64 records when it cannot seek its output.
  make("zip -fz - - < data.csv > ../z64.zip", "z64.zip", "z64.zip");
  auto listing = list("s3_list_zip_entries", "z64.zip");
  // Fatal, because the next line indexes the first entry.
  ASSERT_EQ(listing["entries"].size(), 1U) << listing;
  EXPECT_EQ(listing["entries"][0]["size"], 100000);
  // zip names an entry read from standard input "-", so that is the name to ask for.
  auto r = call("s3_zip_entry", {{"bucket", bucket_}, {"key", "z64.zip"}, {"entry", "-"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Bytes>(*r).data.size(), 100000U);
}

TEST_F(Archives, SevenZipListsAndRefusesAnEncryptedHeader) {
  make("7z a ../plain.7z docs data.csv empty.txt >/dev/null", "plain.7z", "plain.7z");
  // -mhe=on encrypts the header that holds the file names as well, so without the password there
  // is nothing to list.
  make("7z a -phidden -mhe=on ../hidden.7z data.csv >/dev/null", "hidden.7z", "hidden.7z");
  auto listing = list("s3_list_7z_entries", "plain.7z");
  EXPECT_EQ(listing["total_entries"], 4);
  // Folder names carry no trailing slash here, unlike the "docs/" of the zip and tar listings.
  EXPECT_EQ(entry_named(listing, "docs")["is_dir"], true);
  auto csv = entry_named(listing, "data.csv");
  EXPECT_EQ(csv["size"], 100000);
  EXPECT_EQ(csv["compressed_size"], 0);
  EXPECT_EQ(csv["modified"], "");
  // 7z keeps folders and empty files first in its file list; entries with data come first here.
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) {
    names.push_back(e["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"data.csv", "docs/readme.txt", "docs", "empty.txt"}));
  EXPECT_EQ(listing["truncated"], false);
  // The cap applies after the reordering, so the first entry is data.csv. total_entries still
  // counts all four.
  auto one = list("s3_list_7z_entries", "plain.7z", {{"max_entries", 1}});
  ASSERT_EQ(one["entries"].size(), 1U);
  EXPECT_EQ(one["entries"][0]["name"], "data.csv");
  EXPECT_EQ(one["truncated"], true);
  EXPECT_EQ(one["total_entries"], 4);
  // Three entries take both files with data and then the first of the rest, the folder.
  auto three = list("s3_list_7z_entries", "plain.7z", {{"max_entries", 3}});
  ASSERT_EQ(three["entries"].size(), 3U);
  EXPECT_EQ(three["entries"][2]["name"], "docs");
  EXPECT_EQ(three["truncated"], true);
  // The first archive exists but cannot be opened; the second key was never uploaded, so it fails
  // earlier, at the download, with another prefix.
  EXPECT_TRUE(
      list_err("s3_list_7z_entries", "hidden.7z").starts_with("Failed to open 7z archive: "));
  EXPECT_TRUE(
      list_err("s3_list_7z_entries", "plain.zip.none").starts_with("Failed to download object: "));
}

TEST_F(Archives, TarListingsReadLongNamesAndGzipByKeyOrType) {
  // 150 characters exceed the 100-byte name field of a tar header, so GNU tar stores the name in
  // an extra record. That record must not be counted as an entry.
  std::string long_name(150, 'n');
  write_file(dir_.path() / "src" / long_name, "long");
  // 86400 seconds is one day after the epoch, which lets the listing's time be compared exactly,
  // in UTC.
  run("touch -d @86400 " + (dir_.path() / "src" / "empty.txt").string());
  make("tar --format=gnu -cf ../plain.tar docs empty.txt " + long_name, "plain.tar", "plain.tar");
  make("tar -czf ../packed.tgz docs empty.txt", "packed.tgz", "packed.tgz");
  // The same gzipped bytes go under three keys: one ending in .tgz, one marked by its content
  // type, and one with neither hint.
  put(bucket_, "typed.tar", read_file(dir_.path() / "packed.tgz"), "application/gzip");
  put(bucket_, "untyped.tar", read_file(dir_.path() / "packed.tgz"));

  auto plain = list("s3_list_tar_entries", "plain.tar");
  EXPECT_EQ(plain["total_entries"], 4);
  EXPECT_EQ(entry_named(plain, long_name)["size"], 4);
  EXPECT_EQ(entry_named(plain, "docs/")["is_dir"], true);
  EXPECT_EQ(entry_named(plain, "empty.txt")["modified"], "1970-01-02 00:00:00");
  EXPECT_EQ(entry_named(plain, "empty.txt")["compressed_size"], 0);
  // The cap shortens the entries but not the count, which still covers the whole archive.
  auto capped = list("s3_list_tar_entries", "plain.tar", {{"max_entries", 1}});
  EXPECT_EQ(capped["entries"].size(), 1U);
  EXPECT_EQ(capped["truncated"], true);
  EXPECT_EQ(capped["total_entries"], 4);

  EXPECT_EQ(list("s3_list_tar_entries", "packed.tgz")["total_entries"], 3);
  EXPECT_EQ(list("s3_list_tar_entries", "typed.tar")["total_entries"], 3);
  put(bucket_, "empty.tar", "");
  EXPECT_EQ(list("s3_list_tar_entries", "empty.tar"),
            Json::parse(R"({"entries":[],"truncated":false,"total_entries":0})"));
  // Options passed as a string instead of an object must be refused with a text naming the
  // expected record.
  for (const auto& [command, record] : std::vector<std::pair<std::string, std::string>>{
           {"s3_list_zip_entries", "S3ListZipOptions"},
           {"s3_list_7z_entries", "S3List7zOptions"},
           {"s3_list_tar_entries", "S3ListTarOptions"}}) {
    auto text = err(command, {{"options", "plain.tar"}});
    EXPECT_NE(text.find("struct " + record), std::string::npos) << text;
  }
  // Without a hint from key or type the gzipped bytes are read as a plain tar, so the first header
  // is already bad.
  auto untyped = list_err("s3_list_tar_entries", "untyped.tar");
  EXPECT_TRUE(untyped.starts_with("Bad entry: ")) << untyped;
}

TEST_F(Archives, GzipReadsJoinMembersAndProbeCountsTheFirst) {
  write_file(dir_.path() / "one.txt", "first member\n");
  write_file(dir_.path() / "two.txt", "second member\n");
  // Appending one gzip file to another gives a valid stream of two members.
  run("cd " + dir_.path().string() + " && gzip -c one.txt > both.gz && gzip -c two.txt >> both.gz");
  put(bucket_, "both.gz", read_file(dir_.path() / "both.gz"));
  put(bucket_, "plain.txt", "not gzip at all");

  auto read = [&](const std::string& key, Json extra = Json::object()) {
    Json a = {{"bucket", bucket_}, {"key", key}};
    for (auto& [k, v] : extra.items()) {
      a[k] = v;
    }
    return call("s3_gunzip_object", a);
  };
  auto both = read("both.gz");
  ASSERT_TRUE(both) << both.error();
  const auto& data = std::get<Bytes>(*both).data;
  EXPECT_EQ(std::string(data.begin(), data.end()), "first member\nsecond member\n");
  // Five bytes end inside the first member, and the shortened read still succeeds.
  auto cut = read("both.gz", {{"maxBytes", 5}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::get<Bytes>(*cut).data.size(), 5U);
  EXPECT_TRUE(read("plain.txt").error().starts_with("Failed to decompress plain.txt: "));

  // "first member\n" is 13 bytes; the 14 of the second member are not added, though the full read
  // above returns both.
  EXPECT_EQ(ok("s3_probe_gzip", {{"options", {{"bucket", bucket_}, {"key", "both.gz"}}}}),
            Json::parse(R"({"uncompressed_size":13})"));
  // The first member's 13 bytes exceed the limit of 4, so the size is reported as null while the
  // command itself succeeds.
  EXPECT_EQ(ok("s3_probe_gzip",
               {{"options", {{"bucket", bucket_}, {"key", "both.gz"}, {"max_bytes", 4}}}}),
            Json::parse(R"({"uncompressed_size":null})"));
  EXPECT_TRUE(err("s3_probe_gzip", {{"options", {{"bucket", bucket_}, {"key", "plain.txt"}}}})
                  .starts_with("Failed to decompress gzip: "));

  // Ranged byte reads.
  put(bucket_, "ten-thousand", std::string(10000, 'r'));
  EXPECT_EQ(bytes("s3_get_object_bytes",
                  {{"bucket", bucket_}, {"key", "ten-thousand"}, {"maxBytes", 1024}})
                .size(),
            1024U);
  // Here a maxBytes of zero means no limit, and the whole object comes back, whereas for
  // s3_zip_entry zero is a real cap.
  EXPECT_EQ(
      bytes("s3_get_object_bytes",
            {{"bucket", bucket_}, {"key", "ten-thousand"}, {"maxBytes", 0}, {"versionId", ""}})
          .size(),
      10000U);
}

// Cut and flipped copies of real archives: every reader answers, none reads out of bounds.
TEST(S3ArchiveBytes, DamagedArchivesGiveErrorsNotCrashes) {
  TempDir dir;
  write_file(dir.path() / "a.txt", std::string(5000, 'a'));
  run("cd " + dir.path().string() +
      " && zip -q a.zip a.txt && 7z a a.7z a.txt >/dev/null && tar -czf a.tgz a.txt");
  for (const char* name : {"a.zip", "a.7z", "a.tgz"}) {
    auto good = read_file(dir.path() / name);
    // A fixed seed repeats the same damage for the same archive bytes. It restarts for each
    // format.
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
      std::string bad = good;
      // Even rounds cut the archive to a random shorter length, possibly zero; odd rounds
      // overwrite four random bytes. Each result goes to the readers of every format, and what
      // they return is ignored, since a damaged copy may still be readable.
      if (round % 2 == 0) {
        bad.resize(rng() % bad.size());
      } else {
        for (int k = 0; k < 4; ++k) {
          bad[rng() % bad.size()] = static_cast<char>(rng());
        }
      }
      (void)s3_archive::list_zip(bad, 200, 1 << 20);
      (void)s3_archive::zip_entry(bad, "a.txt", std::nullopt, 1 << 20);
      (void)s3_archive::list_7z(bad, 200);
      (void)s3_archive::list_tar(bad, true, 200);
      (void)s3_archive::gunzip_capped(bad, 1 << 20);
      (void)s3_archive::gzip_size(bad);
    }
  }
  // Two bytes are too short for a zip, although they match the start of its signature.
  EXPECT_EQ(s3_archive::list_zip("PK", 1, 1).error(),
            "Failed to open ZIP archive: invalid Zip archive: Invalid zip header");
}

}  // namespace
}  // namespace nebrix::s3_test
