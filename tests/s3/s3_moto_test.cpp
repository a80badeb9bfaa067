// The S3 commands against moto: connections, listing, folders, copy and move, links, versions,
// downloads, uploads, lifecycle, hidden storage and CloudWatch statistics. boto3 sets up what the
// commands do not write and reads back what they did.
#include <cstdlib>

#include "platform/http/client.hpp"
#include "s3_harness.hpp"

namespace nebrix::s3_test {
namespace {

// Compared as a whole, so a change of the command's wording has to be made here too.
constexpr std::string_view not_connected = "Not connected to S3. Please connect first.";

TEST_F(MotoS3, ConnectionNamesAndTheirLifecycle) {
  make_bucket();
  auto answer = ok("s3_connect", {{"credentials", credentials()}});
  // The count is left out of the check because the server also holds the buckets of tests that ran
  // before.
  EXPECT_TRUE(answer.get<std::string>().starts_with("Connected! Found ")) << answer;
  // Absent, null and "" all name "default"; "Default" is another connection.
  for (const Json& conn : {Json(nullptr), Json("")}) {
    EXPECT_EQ(ok("s3_is_connected", {{"conn", conn}}), true);
  }
  EXPECT_EQ(ok("s3_is_connected", Json::object()), true);
  EXPECT_EQ(ok("s3_is_connected", {{"conn", "Default"}}), false);
  // An unknown name does not fall back to the default connection, which is open at this point.
  EXPECT_EQ(err("s3_list_buckets", {{"conn", "Default"}}), not_connected);

  // The positional form of the credentials works too.
  ok("s3_connect",
     {{"credentials", Json::array({"testing", "testing-secret", "us-east-1"})}, {"conn", "tab-2"}});
  EXPECT_EQ(ok("s3_is_connected", {{"conn", "tab-2"}}), true);

  // A failed reconnect leaves the old connection answering.
  setenv("AWS_ENDPOINT_URL_S3", "http://127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1, and the S3 variable wins over the general endpoint.
  // The error shows that connecting lists the buckets before the new connection replaces the old
  // one.
  auto refused = err("s3_connect", {{"credentials", credentials()}});
  // Unset at once, because the environment is shared with every later client in this process.
  unsetenv("AWS_ENDPOINT_URL_S3");
  EXPECT_EQ(refused, "Failed to list buckets: dispatch failure");
  EXPECT_TRUE(ok("s3_list_buckets", Json::object()).is_array());

  EXPECT_TRUE(ok("s3_disconnect", Json::object()).is_null());
  // Closing a connection that was never opened is a success too.
  EXPECT_TRUE(ok("s3_disconnect", {{"conn", "never"}}).is_null());
  EXPECT_EQ(ok("s3_is_connected", Json::object()), false);
  // "tab-2" is still open here, but calls without a name mean "default". The empty key list and
  // the empty bucket list would need no request, yet they are refused as well: the connection is
  // looked up first.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"s3_list_buckets", Json::object()},
           {"s3_list_objects", {{"options", {{"bucket", "b"}}}}},
           {"s3_delete_objects", {{"options", {{"bucket", "b"}, {"keys", Json::array()}}}}},
           {"s3_bucket_region", {{"bucket", "b"}}},
           {"s3_bucket_metrics", {{"buckets", Json::array()}}},
           {"s3_bucket_lifecycle", {{"bucket", "b"}}}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(err(name, args), not_connected);
  }
  // Abandoning on an unknown connection is nothing to do.
  EXPECT_TRUE(ok("s3_upload_abort", {{"options", {{"session", "x"}}}}).is_null());
}

TEST_F(MotoS3, BucketsCarryTheirCreationTime) {
  auto bucket = make_bucket();
  connect();
  auto buckets = ok("s3_list_buckets", Json::object());
  bool found = false;
  // Other tests' buckets are in the same list, so this one is searched for by name.
  for (const auto& b : buckets) {
    if (b["name"] == bucket) {
      found = true;
      auto created = b["creation_date"].get<std::string>();
      EXPECT_TRUE(created.ends_with("Z")) << created;
      // A whole second is written without a fraction, the form the time helper gives.
      EXPECT_EQ(created.find(".000"), std::string::npos) << created;
    }
  }
  EXPECT_TRUE(found) << buckets;
  EXPECT_EQ(ok("s3_bucket_region", {{"bucket", bucket}}), "us-east-1");
  // A bucket elsewhere answers its own region, not the connection's.
  auto far = bucket.substr(0, 50) + "-far";
  // The script's ready client is bound to us-east-1, and a location constraint has to match the
  // client's region, so a second client is made for eu-west-1.
  boto(
      "kw['region_name'] = 'eu-west-1'\n"
      "boto3.client('s3', **kw).create_bucket(Bucket='" +
      far + "', CreateBucketConfiguration={'LocationConstraint': 'eu-west-1'})");
  // Asked through the us-east-1 connection.
  EXPECT_EQ(ok("s3_bucket_region", {{"bucket", far}}), "eu-west-1");
  auto missing = err("s3_bucket_region", {{"bucket", "no-such-bucket-here"}});
  EXPECT_TRUE(missing.starts_with("Could not find the region of no-such-bucket-here: ")) << missing;
}

TEST_F(MotoS3, ListingShowsFoldersFirstAndHidesMarkersAndPlaceholders) {
  auto bucket = make_bucket();
  for (const char* key : {"a.txt", "photos/", "photos/1.jpg", "docs/x.md", ".keep", "notes.keep",
                          "keep", "empty.bin"}) {
    // Only empty.bin has no content. "photos/" carries data, so its hiding below cannot be due to
    // its size.
    put(bucket, key, std::string_view(key) == "empty.bin" ? "" : "data");
  }
  connect();
  auto page = ok("s3_list_objects", {{"options", {{"bucket", bucket}}}});
  std::vector<std::string> keys;
  for (const auto& o : page["objects"]) {
    keys.push_back(o["key"]);
  }
  // "docs/" has no marker object and is derived from docs/x.md, while "photos/" appears once
  // although it has both a marker and a file. Names ending in ".keep" are left out, with or
  // without something before the point; plain "keep" is an ordinary file.
  EXPECT_EQ(keys, (std::vector<std::string>{"docs/", "photos/", "a.txt", "empty.bin", "keep"}));
  // A null token marks the last page.
  EXPECT_TRUE(page["next_continuation_token"].is_null());
  const auto& folder = page["objects"][0];
  EXPECT_EQ(folder, Json::parse(R"({"key":"docs/","size":null,"last_modified":null,)"
                                R"("storage_class":null,"is_folder":true})"));
  // An empty file has size 0, while a folder has null: the two must stay distinguishable.
  EXPECT_EQ(page["objects"][3]["size"], 0);
  EXPECT_EQ(page["objects"][2]["storage_class"], "STANDARD");

  // Inside the folder its own marker would come back as an object with the key "photos/"; only the
  // file may be shown.
  auto inside = ok("s3_list_objects", {{"options", {{"bucket", bucket}, {"prefix", "photos/"}}}});
  ASSERT_EQ(inside["objects"].size(), 1U) << inside;
  EXPECT_EQ(inside["objects"][0]["key"], "photos/1.jpg");

  auto bad =
      err("s3_list_objects", {{"options", {{"bucket", bucket}, {"max_keys", 3000000000LL}}}});
  // 3000000000 does not fit a signed 32-bit number, so the call fails while its arguments are
  // read.
  EXPECT_TRUE(bad.starts_with("invalid args `options` for command `s3_list_objects`: ")) << bad;
}

TEST_F(MotoS3, PagesBeyondAThousandKeysAndDeletesThemAsAFolder) {
  auto bucket = make_bucket();
  // 1005 is just over the 1000 keys that S3 lists or deletes in one request. Counting from 10000
  // gives all names the same length.
  for (int i = 0; i < 1005; ++i) {
    put(bucket, "logs/" + std::to_string(10000 + i) + ".txt", "x");
  }
  put(bucket, "logs-old/a.txt", "x");
  put(bucket, "keep/me.txt", "x");
  connect();
  std::size_t seen = 0;
  std::optional<std::string> token;
  int pages = 0;
  do {
    // With 400 keys a page the 1005 keys come as 400, 400 and 205.
    Json o = {{"bucket", bucket}, {"prefix", "logs/"}, {"max_keys", 400}};
    if (token) {
      o["continuation_token"] = *token;
    }
    auto page = ok("s3_list_objects", {{"options", o}});
    seen += page["objects"].size();
    ++pages;
    // The last page has a null token, which ends the loop; the limit of ten pages stops it if a
    // token keeps coming back.
    token = page["next_continuation_token"].is_null()
                ? std::nullopt
                : std::optional<std::string>(page["next_continuation_token"]);
  } while (token && pages < 10);
  EXPECT_EQ(seen, 1005U);
  EXPECT_EQ(pages, 3);

  // Refused outright, because every key starts with the empty prefix.
  EXPECT_EQ(err("s3_delete_folder", {{"options", {{"bucket", bucket}, {"prefix", ""}}}}),
            "Failed to delete folder: an empty prefix would delete every object in the bucket");
  // The prefix is matched as given: "logs" also takes logs-old/.
  auto deleted = ok("s3_delete_folder", {{"options", {{"bucket", bucket}, {"prefix", "logs"}}}});
  // 1005 keys under logs/ and one under logs-old/, deleted in more than one request as S3 takes
  // 1000 keys at most.
  EXPECT_EQ(deleted, Json::parse(R"({"deleted_count":1006})"));
  auto rest = ok("s3_list_objects", {{"options", {{"bucket", bucket}}}});
  ASSERT_EQ(rest["objects"].size(), 1U) << rest;
  // What is left, keep/me.txt, shows at the top level as its folder.
  EXPECT_EQ(rest["objects"][0]["key"], "keep/");
  // A prefix that matches nothing is a success with a count of 0.
  EXPECT_EQ(ok("s3_delete_folder", {{"options", {{"bucket", bucket}, {"prefix", "none/"}}}}),
            Json::parse(R"({"deleted_count":0})"));
}

TEST_F(MotoS3, DeletesSelectionsInChunksAndMakesFolderMarkers) {
  auto bucket = make_bucket();
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) {
    keys.push_back("k/" + std::to_string(i));
  }
  for (std::size_t i = 0; i < keys.size(); i += 1) {
    // Only the keys 0, 500, 1000, 1500, 2000 and 2499 are stored, which saves nearly 2500 uploads.
    // In batches of 1000 that puts two real objects into each of the three, so a skipped batch
    // would leave something behind.
    if (i % 500 == 0 || i == keys.size() - 1) {
      put(bucket, keys[i], "x");
    }
  }
  connect();
  // The other keys do not exist; S3 reports deleting a missing key as done, so they cause no
  // error.
  EXPECT_TRUE(
      ok("s3_delete_objects", {{"options", {{"bucket", bucket}, {"keys", keys}}}}).is_null());
  EXPECT_EQ(ok("s3_list_objects", {{"options", {{"bucket", bucket}, {"prefix", "k/"}}}})["objects"]
                .size(),
            0U);
  // With a connection open, an empty selection is nothing to do.
  EXPECT_TRUE(ok("s3_delete_objects", {{"options", {{"bucket", bucket}, {"keys", Json::array()}}}})
                  .is_null());
  // A number among the keys is refused and not turned into the key "1".
  auto typed =
      err("s3_delete_objects", {{"options", {{"bucket", bucket}, {"keys", Json::array({1})}}}});
  EXPECT_TRUE(typed.starts_with("invalid args `options` for command `s3_delete_objects`: "))
      << typed;

  // A slash is added only when the name does not end in one, so "a//" keeps both of its slashes.
  for (const auto& [given, marker] : std::vector<std::pair<std::string, std::string>>{
           {"reports", "reports/"}, {"reports/", "reports/"}, {"a//", "a//"}}) {
    ok("s3_create_folder", {{"options", {{"bucket", bucket}, {"folder_key", given}}}});
    // The marker is an empty object: get() answers "" for it and would answer nothing if it were
    // missing.
    EXPECT_EQ(get(bucket, marker), "") << given;
  }
  EXPECT_TRUE(
      ok("s3_delete_object", {{"options", {{"bucket", bucket}, {"key", "missing"}}}}).is_null());
  ok("s3_delete_object", {{"options", {{"bucket", bucket}, {"key", "reports/"}}}});
  // Here nothing, and not "", is the proof that the marker is gone.
  EXPECT_EQ(get(bucket, "reports/"), std::nullopt);
}

TEST_F(MotoS3, CopiesAndMovesExactlyTheNamedKey) {
  auto bucket = make_bucket();
  // Decoys: what a wrongly decoded copy source would read instead.
  put(bucket, "a b", "decoy-blank");
  // "a+b" with its plus read as a blank would fetch "a b"; "a?b" or "a#b" cut at its special
  // character would fetch "a".
  put(bucket, "a", "decoy-query");
  const std::vector<std::string> keys = {"my file.txt", "a+b",      "a?b",
                                         "a#b",         "100%.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt",
                                         "dir//x",      "/lead"};
  // Each body names its own key, so a copy from the wrong source shows up by content.
  for (const auto& k : keys) {
    put(bucket, k, "body:" + k);
  }
  connect();
  for (const auto& k : keys) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(
        ok("s3_copy_object",
           {{"options", {{"bucket", bucket}, {"source_key", k}, {"dest_key", "copy/" + k}}}})
            .is_null());
    EXPECT_EQ(get(bucket, "copy/" + k), "body:" + k);
    // The copy above has to come first, since the move takes the source away.
    ok("s3_move_object",
       {{"options", {{"bucket", bucket}, {"source_key", k}, {"dest_key", "moved/" + k}}}});
    EXPECT_EQ(get(bucket, "moved/" + k), "body:" + k);
    EXPECT_EQ(get(bucket, k), std::nullopt);
  }
  // The decoys must also survive the moves: a delete sent to a wrongly decoded key would have
  // removed them.
  EXPECT_EQ(get(bucket, "a b"), "decoy-blank");
  EXPECT_EQ(get(bucket, "a"), "decoy-query");
  // boto3 sees the same keys our copies wrote.
  auto listed = boto("r = s3.list_objects_v2(Bucket='" + bucket +
                     "', Prefix='moved/')\nprint(json.dumps(sorted(o['Key'] for o in "
                     "r.get('Contents', []))))");
  std::vector<std::string> want;
  for (const auto& k : keys) {
    want.push_back("moved/" + k);
  }
  // Python sorts by code point and std::sort by byte; for UTF-8 text both give the same order, so
  // the lists can be compared directly.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Json::parse(listed), Json(want)) << listed;

  // A move whose copy fails deletes nothing.
  auto failed =
      err("s3_move_object",
          {{"options", {{"bucket", bucket}, {"source_key", "missing"}, {"dest_key", "a b"}}}});
  EXPECT_TRUE(failed.starts_with("Failed to copy object: NoSuchKey - ")) << failed;
  // The destination existed before the failed move and keeps its content too.
  EXPECT_EQ(get(bucket, "a b"), "decoy-blank");
}

TEST_F(MotoS3, PresignedLinksDownloadWithPlainHttp) {
  auto bucket = make_bucket();
  // The blank, the plus and the accented letter must each be encoded so that the signature and the
  // path the server decodes agree.
  put(bucket, "dir/r\xC3\xA9port 1+1.csv", "a,b\n1,2\n");
  connect();
  auto url = ok("s3_get_presigned_url",
                {{"options", {{"bucket", bucket}, {"key", "dir/r\xC3\xA9port 1+1.csv"}}}})
                 .get<std::string>();
  // An hour is the default when no lifetime is given.
  EXPECT_NE(url.find("X-Amz-Expires=3600"), std::string::npos) << url;
  // A bare request with nothing but the link: the right to read has to come from the query alone.
  auto got = http::perform({.url = url});
  ASSERT_TRUE(got) << http::to_string(got.error());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "a,b\n1,2\n");

  auto week = ok("s3_get_presigned_url",
                 {{"options", {{"bucket", bucket}, {"key", "k"}, {"expires_in_secs", 604800}}}});
  // 604800 is 7 * 24 * 3600, the longest lifetime allowed; one second more is refused below. No
  // object "k" exists in this bucket, and a link is made all the same.
  EXPECT_NE(week.get<std::string>().find("X-Amz-Expires=604800"), std::string::npos);
  EXPECT_EQ(err("s3_get_presigned_url",
                {{"options", {{"bucket", bucket}, {"key", "k"}, {"expires_in_secs", 604801}}}}),
            "Failed to create presigning config: `expires_in` must be no longer than one week");
}

TEST_F(MotoS3, VersionsListRestoreAndDelete) {
  auto bucket = make_bucket();
  connect();
  // A bucket whose versioning was never set up is told apart from one where it was suspended,
  // checked at the end.
  EXPECT_EQ(ok("s3_bucket_versioning", {{"options", {{"bucket", bucket}}}}), "NotEnabled");
  boto("s3.put_bucket_versioning(Bucket='" + bucket +
       "', VersioningConfiguration={'Status': 'Enabled'})");
  EXPECT_EQ(ok("s3_bucket_versioning", {{"options", {{"bucket", bucket}}}}), "Enabled");
  // A status that cannot be read is an answer here and not an error.
  EXPECT_EQ(ok("s3_bucket_versioning", {{"options", {{"bucket", "no-such-bucket-v"}}}}), "Unknown");
  for (const char* body : {"one", "two", "three"}) {
    put(bucket, "report.csv", body);
  }
  // Shares the whole name "report.csv" as its prefix, so a listing that filtered by prefix alone
  // would include it.
  put(bucket, "report.csv.bak", "bak");
  ok("s3_delete_object", {{"options", {{"bucket", bucket}, {"key", "report.csv"}}}});

  auto versions =
      ok("s3_list_object_versions", {{"options", {{"bucket", bucket}, {"key", "report.csv"}}}});
  // Three stored bodies and the delete marker; the .bak file is not among them.
  ASSERT_EQ(versions.size(), 4U) << versions;
  int markers = 0;
  std::string oldest;
  for (const auto& v : versions) {
    EXPECT_EQ(v["key"], "report.csv");
    if (v["is_delete_marker"] == true) {
      ++markers;
      // A marker has no content, so these three are null and not 0 or "".
      EXPECT_TRUE(v["size"].is_null() && v["etag"].is_null() && v["storage_class"].is_null());
      continue;
    }
    // S3 sends an ETag in quotes; they are taken off.
    EXPECT_EQ(v["etag"].get<std::string>().find('"'), std::string::npos) << v;
    // A single version reads through the byte read.
    if (bytes("s3_get_object_bytes",
              {{"bucket", bucket}, {"key", "report.csv"}, {"versionId", v["version_id"]}}) ==
        "one") {
      oldest = v["version_id"];
    }
  }
  EXPECT_EQ(markers, 1);
  // Stops the test here, since the calls below would otherwise go out with an empty version id.
  ASSERT_FALSE(oldest.empty());
  EXPECT_TRUE(ok("s3_restore_object_version",
                 {{"options", {{"bucket", bucket}, {"key", "report.csv"}, {"version_id", oldest}}}})
                  .is_null());
  // Restoring puts the old content on top as a new version, which also ends the deleted state of
  // the key.
  EXPECT_EQ(get(bucket, "report.csv"), "one");
  // The ampersand would add a second parameter to the copy source, so the id is refused by its
  // form.
  EXPECT_EQ(err("s3_restore_object_version",
                {{"options",
                  {{"bucket", bucket}, {"key", "report.csv"}, {"version_id", "x&versionId=y"}}}}),
            "Failed to restore that version: invalid version id");

  // Naming a version removes that one for good and adds no delete marker.
  ok("s3_delete_object_version",
     {{"options", {{"bucket", bucket}, {"key", "report.csv"}, {"version_id", oldest}}}});
  auto after =
      ok("s3_list_object_versions", {{"options", {{"bucket", bucket}, {"key", "report.csv"}}}});
  EXPECT_EQ(after.size(), 4U);  // the restore added one, the delete took one
  for (const auto& v : after) {
    // The restored copy of "one" has an id of its own and outlives the version it was made from.
    EXPECT_NE(v["version_id"], oldest);
  }
  // The prefix takes in the .bak file as well, but its single version is current and counts for
  // nothing.
  auto hidden = ok("s3_prefix_hidden_storage", {{"bucket", bucket}, {"prefix", "report"}});
  EXPECT_EQ(hidden["noncurrentVersions"], 2) << hidden;  // "two" and "three"
  EXPECT_EQ(hidden["deleteMarkers"], 1);
  // The marker is still stored, but the restored version lies above it, so it is no longer the
  // latest.
  EXPECT_EQ(hidden["latestDeleteMarkers"], 0);
  EXPECT_EQ(hidden["versionsTruncated"], false);

  boto("s3.put_bucket_versioning(Bucket='" + bucket +
       "', VersioningConfiguration={'Status': 'Suspended'})");
  EXPECT_EQ(ok("s3_bucket_versioning", {{"options", {{"bucket", bucket}}}}), "Suspended");
}

TEST_F(MotoS3, DownloadsStreamToThePartFileAndRenameIntoPlace) {
  auto bucket = make_bucket();
  std::string big(1200000, 'z');
  // Every seventh byte gets a changing letter, so a block that is lost, repeated or out of place
  // would show in the comparison.
  for (std::size_t i = 0; i < big.size(); i += 7) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  put(bucket, "big.bin", big, "application/x-test");
  put(bucket, "empty", "");
  connect();
  TempDir dir;
  auto target = (dir.path() / "big.bin").string();
  // A file named as part files once were is somebody else's: it is neither used nor removed.
  write_file(target + ".part", std::string(5000000, 'q'));
  auto [ref, id] = channel();
  auto result = ok("s3_download_to_path",
                   {{"bucket", bucket}, {"key", "big.bin"}, {"path", target}, {"onProgress", ref}});
  EXPECT_EQ(result,
            Json({{"path", target}, {"size", 1200000}, {"contentType", "application/x-test"}}));
  EXPECT_EQ(read_file(target), big);
  EXPECT_EQ(read_file(target + ".part"), std::string(5000000, 'q'));
  auto msgs = messages(id);
  // At least a start, one step in between and the end.
  ASSERT_GE(msgs.size(), 3U);
  EXPECT_EQ(msgs.front(), Json::parse(R"({"receivedBytes":0,"totalBytes":1200000})"));
  EXPECT_EQ(msgs.back(), Json::parse(R"({"receivedBytes":1200000,"totalBytes":1200000})"));
  for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
    // Steps in between are at least 524288 bytes apart: the first comes at 524288 or later, the
    // second at 1048576 or later, and a third would lie past the object's 1200000 bytes.
    EXPECT_GE(msgs[i]["receivedBytes"].get<std::uint64_t>(), 524288U * i) << msgs[i];
  }

  auto empty_target = (dir.path() / "empty").string();
  auto [ref2, id2] = channel();
  auto empty =
      ok("s3_download_to_path",
         {{"bucket", bucket}, {"key", "empty"}, {"path", empty_target}, {"onProgress", ref2}});
  EXPECT_EQ(empty["size"], 0);
  // Even with no data there is both a first and a last message, so a page waiting for the end gets
  // one.
  EXPECT_EQ(messages(id2),
            (std::vector<Json>{Json::parse(R"({"receivedBytes":0,"totalBytes":0})"),
                               Json::parse(R"({"receivedBytes":0,"totalBytes":0})")}));

  // A refused read and a missing folder leave nothing behind; an existing file stays, and so
  // does a part file this download never opened.
  write_file(target, "keep me");
  write_file(target + ".part", "earlier complete download");
  auto [ref3, id3] = channel();
  // The key is missing, so the failure comes before the target is touched.
  auto missing = err("s3_download_to_path",
                     {{"bucket", bucket}, {"key", "nope"}, {"path", target}, {"onProgress", ref3}});
  EXPECT_TRUE(missing.starts_with("Failed to download object: NoSuchKey")) << missing;
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(read_file(target + ".part"), "earlier complete download");
  auto nowhere = (dir.path() / "no-dir" / "x").string();
  // The error names the path the caller asked for, and the missing parent folder is not created.
  EXPECT_TRUE(err("s3_download_to_path",
                  {{"bucket", bucket}, {"key", "big.bin"}, {"path", nowhere}, {"onProgress", ref3}})
                  .starts_with("Failed to create " + nowhere + ": "));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-dir"));
}

TEST_F(MotoS3, MultipartUploadsOfRealPartsCompleteInNumberOrder) {
  auto bucket = make_bucket();
  connect();
  // A real second connection, so the refusal below comes from the upload's owner and not from a
  // missing connection.
  connect("other");
  auto begun = ok(
      "s3_upload_begin",
      {{"options", {{"bucket", bucket}, {"key", "up/big.bin"}, {"content_type", "text/plain"}}}});
  // 8 * 1024 * 1024 bytes.
  EXPECT_EQ(begun["part_size"], 8388608);
  auto session = begun["session"].get<std::string>();
  // S3 wants at least 5 MiB in every part but the last, so only the third may be this short.
  std::string p1(8388608, '1'), p2(8388608, '2'), p3("tail");
  // A raw body leaves no room for arguments, so the session, the part number and the connection
  // travel as headers.
  auto part = [&](const std::string& number, const std::string& body,
                  const std::string& conn = "") {
    Headers h{{"x-upload-session", session}, {"x-part-number", number}};
    if (!conn.empty()) {
      h["x-s3-conn"] = conn;
    }
    return call("s3_upload_part", Json::object(), h, &body);
  };
  // Sent before part 1 on purpose: the parts must be put in number order at the end and not in
  // order of arrival.
  EXPECT_TRUE(part("2", p2));
  // The sign is accepted and the number counts as 1.
  EXPECT_TRUE(part("+1", p1));
  // A part naming another connection is refused, whatever that connection is.
  auto other = part("3", p3, "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "That upload belongs to another connection.");
  // The refused attempt did not harm the session; the same part goes through on its own
  // connection.
  EXPECT_TRUE(part("3", p3));

  // The last two rows differ in what is wrong: an unreadable number under a live session, and a
  // good number under an unknown one.
  for (const auto& [headers, want] : std::vector<std::pair<Headers, std::string>>{
           {{}, "Missing the x-upload-session header."},
           {{{"x-upload-session", session}}, "Missing the x-part-number header."},
           {{{"x-upload-session", session}, {"x-part-number", "seven"}},
            "The part number is not a number."},
           {{{"x-upload-session", "gone"}, {"x-part-number", "1"}},
            "That upload is no longer in progress."}}) {
    SCOPED_TRACE(want);
    auto r = call("s3_upload_part", Json::object(), headers, &p3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
  }
  // The headers are complete here, so only the absent body can be the reason.
  auto as_json = call("s3_upload_part", Json::object(),
                      {{"x-upload-session", session}, {"x-part-number", "1"}});
  ASSERT_FALSE(as_json);
  EXPECT_EQ(as_json.error(), "Expected the part's bytes as a raw body.");

  EXPECT_TRUE(ok("s3_upload_finish", {{"options", {{"session", session}}}}).is_null());
  EXPECT_EQ(get(bucket, "up/big.bin"), p1 + p2 + p3);
  // Finishing ends the session, so a second finish finds nothing.
  EXPECT_EQ(err("s3_upload_finish", {{"options", {{"session", session}}}}),
            "That upload is no longer in progress.");

  // A completion S3 refuses abandons the upload instead of leaving its parts stored.
  auto empty = ok("s3_upload_begin",
                  {{"options", {{"bucket", bucket}, {"key", "up/empty"}, {"content_type", ""}}}});
  // No part was sent, and S3 does not complete an upload without parts.
  auto refused = err("s3_upload_finish", {{"options", {{"session", empty["session"]}}}});
  EXPECT_EQ(refused, "Could not finish the upload: service error");
  auto left = ok("s3_prefix_hidden_storage", {{"bucket", bucket}});
  EXPECT_EQ(left["incompleteUploads"], 0) << left;

  // Abort on another connection leaves the session; on its own it abandons the upload.
  auto third =
      ok("s3_upload_begin",
         {{"options", {{"bucket", bucket}, {"key", "up/third"}, {"content_type", "x/y"}}}});
  EXPECT_EQ(ok("s3_prefix_hidden_storage", {{"bucket", bucket}})["incompleteUploads"], 1);
  // Had this dropped the session without abandoning the upload, the next abort would find nothing
  // to do and the count after it would still be 1.
  ok("s3_upload_abort", {{"options", {{"session", third["session"]}}}, {"conn", "nobody"}});
  ok("s3_upload_abort", {{"options", {{"session", third["session"]}}}});
  EXPECT_EQ(ok("s3_prefix_hidden_storage", {{"bucket", bucket}})["incompleteUploads"], 0);
  // Aborting again is a success, so a page may repeat it without harm.
  EXPECT_TRUE(ok("s3_upload_abort", {{"options", {{"session", third["session"]}}}}).is_null());
  // The field must be present, although "" was accepted as its value above.
  EXPECT_TRUE(err("s3_upload_begin", {{"options", {{"bucket", bucket}, {"key", "k"}}}})
                  .starts_with("invalid args `options` for command `s3_upload_begin`: missing "
                               "field `content_type`"));
}

TEST_F(MotoS3, LifecycleRulesFlattenTheirFilters) {
  auto bucket = make_bucket();
  connect();
  // A bucket without rules answers null and not an error; a missing bucket, at the end, is an
  // error.
  EXPECT_TRUE(ok("s3_bucket_lifecycle", {{"bucket", bucket}}).is_null());
  boto("s3.put_bucket_lifecycle_configuration(Bucket='" + bucket +
       R"(', LifecycleConfiguration={'Rules': [
  {'ID': 'archive', 'Status': 'Enabled', 'Filter': {'And': {'Prefix': 'logs/',
     'Tags': [{'Key': 'a', 'Value': '1'}, {'Key': 'b', 'Value': '2'}],
     'ObjectSizeGreaterThan': 10, 'ObjectSizeLessThan': 1000}},
   'Transitions': [{'Days': 30, 'StorageClass': 'GLACIER'}],
   'NoncurrentVersionTransitions': [{'NoncurrentDays': 7, 'StorageClass': 'STANDARD_IA'}],
   'NoncurrentVersionExpiration': {'NoncurrentDays': 90},
   'AbortIncompleteMultipartUpload': {'DaysAfterInitiation': 3}},
  {'ID': 'markers', 'Status': 'Disabled', 'Filter': {'Prefix': ''},
   'Expiration': {'ExpiredObjectDeleteMarker': True}},
  {'ID': 'dated', 'Status': 'Enabled', 'Filter': {'Tag': {'Key': 't', 'Value': 'v'}},
   'Expiration': {'Date': datetime.datetime(2030, 1, 1, tzinfo=datetime.timezone.utc)}}]}))");
  auto rules = ok("s3_bucket_lifecycle", {{"bucket", bucket}});
  ASSERT_EQ(rules.size(), 3U) << rules;
  const auto& a = rules[0];
  EXPECT_EQ(a["id"], "archive");
  // The prefix, tags and size bounds sit inside "And" in the stored rule and come out as plain
  // fields of the rule.
  EXPECT_EQ(a["prefix"], "logs/");
  EXPECT_EQ(a["tags"], Json::parse(R"([["a","1"],["b","2"]])"));
  // What boto3 reads back of the size bounds, ours reads too.
  auto both = Json::parse(boto("r = s3.get_bucket_lifecycle_configuration(Bucket='" + bucket +
                               "')\nprint(json.dumps(r['Rules'][0]['Filter']['And']))"));
  // The server may not keep the size bounds, so the expected value is what boto3 reads back, or
  // null when it shows none.
  EXPECT_EQ(a["objectSizeGreaterThan"],
            both.contains("ObjectSizeGreaterThan") ? both["ObjectSizeGreaterThan"] : Json(nullptr))
      << both;
  EXPECT_EQ(a["objectSizeLessThan"],
            both.contains("ObjectSizeLessThan") ? both["ObjectSizeLessThan"] : Json(nullptr));
  // A transition has either days or a date; the one not given is null.
  EXPECT_EQ(a["transitions"], Json::parse(R"([{"days":30,"date":null,"storageClass":"GLACIER"}])"));
  EXPECT_EQ(
      a["noncurrentTransitions"],
      Json::parse(
          R"([{"noncurrentDays":7,"newerNoncurrentVersions":null,"storageClass":"STANDARD_IA"}])"));
  EXPECT_EQ(a["noncurrentExpirationDays"], 90);
  EXPECT_EQ(a["abortIncompleteUploadDays"], 3);
  // The raw text of the rule is laid out over several lines.
  EXPECT_NE(a["raw"].get<std::string>().find('\n'), std::string::npos);
  // An empty prefix that is written in the rule stays "".
  EXPECT_EQ(rules[1]["prefix"], "");
  EXPECT_EQ(rules[1]["status"], "Disabled");
  EXPECT_EQ(rules[1]["expiredObjectDeleteMarker"], true);
  // This expiration only clears delete markers, so it has no number of days.
  EXPECT_TRUE(rules[1]["expirationDays"].is_null());
  // A single tag gives the same list of pairs as the tags inside "And".
  EXPECT_EQ(rules[2]["tags"], Json::parse(R"([["t","v"]])"));
  EXPECT_EQ(rules[2]["expirationDate"], "2030-01-01T00:00:00Z");
  EXPECT_TRUE(err("s3_bucket_lifecycle", {{"bucket", "no-such-bucket-l"}})
                  .starts_with("GetBucketLifecycleConfiguration: NoSuchBucket"));
}

TEST_F(MotoS3, StatisticsComeFromTheMetricsCloudWatchStores) {
  auto bucket = make_bucket();
  auto quiet = make_bucket("-quiet");
  connect();
  EXPECT_EQ(ok("s3_bucket_metrics", {{"buckets", Json::array()}}),
            Json::parse(R"({"metrics":[],"notes":[]})"));
  // Midnight UTC puts each value at the start of its own day, so the figures for one and two days
  // ago cannot fall together.
  boto(
      R"(now = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
def put(metric, storage, value, days_ago):
    cw.put_metric_data(Namespace='AWS/S3', MetricData=[{'MetricName': metric,
        'Dimensions': [{'Name': 'BucketName', 'Value': ')" +
      bucket + R"('}, {'Name': 'StorageType', 'Value': storage}],
        'Timestamp': now - datetime.timedelta(days=days_ago), 'Value': value, 'Unit': 'Bytes'}])
put('BucketSizeBytes', 'StandardStorage', 1000.0, 2)
put('BucketSizeBytes', 'StandardStorage', 1500.0, 1)
put('BucketSizeBytes', 'StandardIAStorage', 500.0, 1)
put('NumberOfObjects', 'AllStorageTypes', 7.0, 1))");
  // One bucket in each accepted form: a name alone, a name with an empty region, and a positional
  // pair with a null region.
  auto m =
      ok("s3_bucket_metrics",
         {{"buckets", Json::array({Json{{"name", bucket}}, Json{{"name", quiet}, {"region", ""}},
                                   Json::array({bucket, nullptr})})}});
  ASSERT_EQ(m["metrics"].size(), 3U) << m;
  // The newest day only, summed over its storage types: 1500 + 500. The 1000 of the day before is
  // not added.
  EXPECT_EQ(m["metrics"][0]["storageBytes"], 2000.0) << m;
  EXPECT_EQ(m["metrics"][0]["objectCount"], 7.0);
  EXPECT_TRUE(m["metrics"][0]["asOf"].is_string());
  // A bucket with no figures has null and not 0, and does not cause a note.
  EXPECT_TRUE(m["metrics"][1]["storageBytes"].is_null());
  EXPECT_TRUE(m["metrics"][2]["asOf"].is_null());  // a repeated bucket carries figures once
  EXPECT_EQ(m["notes"], Json::array());

  auto cap = ok("s3_bucket_capacity", {{"bucket", bucket}, {"days", 30}});
  EXPECT_EQ(cap["region"], "us-east-1");
  // Only days with figures are listed, two out of the 30 asked for, the oldest first.
  ASSERT_EQ(cap["days"].size(), 2U) << cap;
  EXPECT_EQ(cap["days"][0]["storageBytes"], 1000.0);
  // The object count was stored for yesterday only, so the older day has null.
  EXPECT_TRUE(cap["days"][0]["objectCount"].is_null());
  EXPECT_EQ(cap["days"][1]["byType"],
            Json::parse(R"({"StandardIAStorage":500.0,"StandardStorage":1500.0})"));
  EXPECT_EQ(ok("s3_bucket_capacity", {{"bucket", quiet}, {"days", 0}})["days"], Json::array());
  // A negative number of days is refused while the arguments are read.
  EXPECT_TRUE(err("s3_bucket_capacity", {{"bucket", bucket}, {"days", -1}})
                  .starts_with("invalid args `days` for command `s3_bucket_capacity`: "));

  // A region that cannot be reached becomes a note; the other region still answers.
  setenv("AWS_ENDPOINT_URL_CLOUDWATCH", "http://127.0.0.1:1", 1);
  // Only the CloudWatch endpoint is out of reach, and the command still succeeds.
  auto noted = ok("s3_bucket_metrics",
                  {{"buckets", Json::array({Json{{"name", bucket}, {"region", "eu-west-1"}}})}});
  unsetenv("AWS_ENDPOINT_URL_CLOUDWATCH");
  ASSERT_EQ(noted["notes"].size(), 1U) << noted;
  EXPECT_TRUE(noted["notes"][0].get<std::string>().starts_with(
      "CloudWatch (eu-west-1): ListMetrics: dispatch failure"))
      << noted;
  // The bucket keeps its row, with null figures; the reason is in the note, which names the
  // region.
  EXPECT_TRUE(noted["metrics"][0]["storageBytes"].is_null());
}

}  // namespace
}  // namespace nebrix::s3_test
