/*
 * Keeps one 32-byte key on disk and in memory and uses it to seal and open text in versioned
 * envelopes. A secure command takes the state's mutex and gets the key through ensure_key, which
 * runs load_or_create while the state holds none; the command then passes the key to encrypt_with
 * or decrypt_with, or reports its id and origin. The kind of read failure decides whether the key
 * file is created, set aside or left alone with an error. aead_seal and aead_open work on bytes
 * alone and share no state, so they need no lock.
 */
#include "brookvault/secure_store.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_state.hpp"
#include "args.hpp"
#include "brookvault/unicode_text.hpp"
#include "json_io.hpp"
#include "logging.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/input/regular_file.hpp"
#include "private_files.hpp"

namespace nebrix::secure_store {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

// The bytes are cleansed before clear(), which only resets the length and would leave the old
// characters in the buffer.
void wipe(std::string& text) {
  if (!text.empty()) {
    OPENSSL_cleanse(text.data(), text.size());
  }
  text.clear();
}

namespace {

// Frees the context on every way out of aead_seal and aead_open; EVP_CIPHER_CTX_free also clears
// the key schedule held inside, and it accepts null.
struct CipherCtxDelete {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDelete>;

constexpr std::size_t chunk = std::size_t{1} << 30;  // EVP lengths are ints

// Runs the bytes through an initialised context in int-sized pieces.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out,
                   bool encrypt) {
  // One offset serves input and output. An input of 2.5 GiB goes through as pieces of 1 GiB, 1 GiB
  // and 0.5 GiB; an empty one makes no call and succeeds.
  std::size_t done = 0;
  while (done < in.size()) {
    int n = static_cast<int>(std::min(chunk, in.size() - done));
    int produced = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &produced, in.data() + done, n)
                     : EVP_DecryptUpdate(ctx, out + done, &produced, in.data() + done, n);
    // ChaCha20 is a stream cipher, so each call must give exactly as many bytes as it took. Any
    // other count would put the shared offset out of step.
    if (ok != 1 || produced != n) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Feeds the associated data, which is authenticated but not encrypted; the null output pointer
// tells EVP so. It must run after the key and nonce are set and before any text. It goes in as a
// single call, so more than INT_MAX bytes are refused rather than split.
bool cipher_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad, bool encrypt) {
  if (aad.empty()) {
    return true;
  }
  if (aad.size() > INT_MAX) {
    return false;
  }
  int n = 0;
  return (encrypt
              ? EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()))
              : EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()))) == 1;
}

std::string os_error(int err) { return std::system_category().message(err); }

std::string os_error(const std::error_code& ec) { return ec.message(); }

// Steers load_or_create: not_found leads to a new key file, unsafe to setting the present one
// aside, and other to an error that leaves the file where it is.
enum class ReadFailure : std::uint8_t { not_found, unsafe, other };

// A valid key file is 45 bytes; anything this large is not one.
constexpr std::size_t key_file_cap = 4096;

// The whole file, or why not. Not UTF-8 counts as unreadable. A symbolic link, a file other
// users may read or write, or one far too large is `unsafe`: set aside like invalid content,
// never used. FIFOs, devices and folders are refused without blocking.
std::expected<std::string, std::pair<ReadFailure, std::string>> read_text(
    const std::filesystem::path& path) {
  // A link is reported rather than followed, so the key is never taken from the link's target.
  auto file = input::open_regular(path, {.follow_symlinks = false});
  if (!file) {
    auto kind = file.error().kind;
    return std::unexpected(std::pair{kind == input::FileFailure::missing   ? ReadFailure::not_found
                                     : kind == input::FileFailure::symlink ? ReadFailure::unsafe
                                                                           : ReadFailure::other,
                                     file.error().text});
  }
  // Any read or write bit for group or others is enough to refuse: 0640 fails on S_IRGRP, 0600
  // passes. Execute bits are not looked at.
  if ((file->mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    return std::unexpected(
        std::pair{ReadFailure::unsafe, std::string("other users may read or change it")});
  }
  // The state's mutex is held across the key load by design: two secure commands must never
  // load the key twice.
  auto out = input::read_opened(*file, key_file_cap);
  if (!out) {
    return std::unexpected(std::pair{out.error().kind == input::FileFailure::too_large
                                         ? ReadFailure::unsafe
                                         : ReadFailure::other,
                                     out.error().text});
  }
  // The text may still hold key material, so it is wiped before the error goes back. As the kind
  // is other, load_or_create stops here instead of replacing the file.
  if (invalid_utf8_offset(*out)) {
    wipe(*out);
    return std::unexpected(
        std::pair{ReadFailure::other, std::string("stream did not contain valid UTF-8")});
  }
  return std::move(*out);
}

// write() may take only part of the data, so the view shrinks by what was accepted and the loop
// goes on. On failure errno is left as write() set it, for create_and_write to report.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates `path` new (O_EXCL), writes and syncs it.
std::error_code create_and_write(const std::filesystem::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return {errno, std::system_category()};
  }
  std::error_code ec;
  // fsync runs only after a complete write, so errno belongs to whichever of the two failed.
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    ec = {errno, std::system_category()};
  }
  // The descriptor is closed in every case, but a close error is kept only when nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && !ec) {
    ec = {errno, std::system_category()};
  }
  return ec;
}

// Syncing the folder makes the new directory entry itself durable; fsync on the file covers only
// its content. Failures are ignored because the key file is already in place by then.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

std::int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : s;
}

// The id is computed here from the key being stored, so kid and key in a LoadedKey cannot
// disagree.
LoadedKey make_loaded(const SecretKey& key, KeyOrigin origin,
                      std::optional<std::string> backup = std::nullopt) {
  LoadedKey k;
  k.key = key;
  k.kid = key_id(key);
  k.origin = origin;
  k.backup_path = std::move(backup);
  return k;
}

// The loaded key, loading it first when the state holds none. Call with the state locked.
std::expected<const LoadedKey*, std::string> ensure_key(const Call& call) {
  auto& s = call.state.secure_store;
  // A failed load returns before the assignment, so the state stays empty and the next command
  // tries again. The pointer handed out refers into the state and is meant for use under the same
  // lock.
  if (!s.key) {
    NEBRIX_TRY(path, key_path(call.state.paths.config_dir));
    NEBRIX_TRY(loaded, load_or_create(path));
    s.key = std::move(loaded);
  }
  return &*s.key;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encoding::base64_encode(bytes);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  auto decoded = encoding::base64_decode_strict(text);
  if (!decoded) {
    return std::unexpected(encoding::describe(decoded.error()));
  }
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

// An empty span succeeds without asking for randomness. RAND_bytes reports success only as 1,
// hence the exact comparison.
bool random_bytes(std::span<std::uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::expected<std::vector<std::uint8_t>, std::string> aead_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  const std::string failure = "the cipher could not seal the data";
  // Both spans carry their length only at run time, while EVP reads fixed sizes from bare
  // pointers; without this check a short key or nonce would be read past its end.
  if (key.size() != key_size || nonce.size() != nonce_size) {
    return std::unexpected(failure);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Sized for ciphertext and tag together: 5 bytes of plaintext give 21, with the tag starting at
  // offset 5.
  std::vector<std::uint8_t> out(plaintext.size() + tag_size);
  int n = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. Associated data precedes the text, and the tag exists only after the final
  // call. The first failing step ends the chain.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      !cipher_aad(ctx.get(), aad, true) || !cipher_update(ctx.get(), plaintext, out.data(), true) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tag_size,
                          out.data() + plaintext.size()) != 1) {
    wipe(out);
    return std::unexpected(failure);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> aead_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> aad) {
  const std::string failure = "authentication failed (wrong key or altered data)";
  // Anything shorter than a tag cannot be a sealed message. Exactly 16 bytes is allowed and stands
  // for an empty plaintext, which still has to authenticate.
  if (key.size() != key_size || nonce.size() != nonce_size || sealed.size() < tag_size) {
    return std::unexpected(failure);
  }
  // The reverse of the layout in aead_seal: 21 sealed bytes split into 5 of ciphertext and the
  // last 16 as tag. The tag is copied because the control call takes a non-const pointer.
  std::size_t len = sealed.size() - tag_size;
  std::array<std::uint8_t, tag_size> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> out(len);
  int n = 0;
  // Same order as sealing, except that the expected tag is set before the final call, which is
  // what compares it. Until that call succeeds, the bytes in out are unverified.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      !cipher_aad(ctx.get(), aad, false) ||
      !cipher_update(ctx.get(), sealed.first(len), out.data(), false) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tag_size, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &n) != 1) {
    // Nothing of an unauthenticated plaintext is handed out.
    wipe(out);
    return std::unexpected(failure);
  }
  return out;
}

// Steps from one sequence to the next, a length of 0 marking the fault. Callers test whether the
// optional holds a value, not the offset itself, so a fault at offset 0 is still seen.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = json_io::utf8_sequence(text.substr(i));
    if (n == 0) {
      return i;
    }
    i += n;
  }
  return std::nullopt;
}

// Each of the first 8 digest bytes gives two digits, high half first: 0xa7 becomes "a7". The id is
// stored in every envelope and compared in decrypt_with, so deriving it differently would make
// existing envelopes fail with KEY_CHANGED.
std::string key_id(const SecretKey& key) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int n = 0;
  EVP_Digest(key.bytes.data(), key.bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::expected<std::filesystem::path, std::string> key_path(
    const std::filesystem::path& config_dir) {
  // Joining an empty folder with the file name would give a relative path and put the key in the
  // working directory.
  if (config_dir.empty()) {
    return std::unexpected(
        std::string("No app config folder: the configuration folder could not be resolved"));
  }
  return config_dir / key_file_name;
}

std::expected<void, std::error_code> write_new_key(const std::filesystem::path& path,
                                                   const SecretKey& key) {
  // 32 bytes make 44 Base64 characters; the line feed brings the file to 45 bytes.
  std::string content = base64_encode(key.bytes);
  content += '\n';
  // The key is written to a private temporary name and linked into place, so a second process
  // never reads a half-written file (and then sets the winner's key aside as invalid). link()
  // refuses an existing target, which keeps create-new semantics.
  std::array<std::uint8_t, 6> salt{};
  random_bytes(salt);
  std::string suffix;
  for (auto x : salt) {
    suffix += "0123456789abcdef"[x >> 4];
    suffix += "0123456789abcdef"[x & 15];
  }
  // The temporary name extends the target's own path, so both lie in one folder, as link() cannot
  // cross file systems. The process id and 12 hex digits of salt keep concurrent writers apart.
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + suffix;
  std::error_code ec = create_and_write(tmp, content);
  if (!ec) {
    if (::link(tmp.c_str(), path.c_str()) != 0) {
      // errno is saved at once, before another call can change it.
      int e = errno;
      if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
        // No hard links on this file system: create the file itself.
        ec = create_and_write(path, content);
      } else {
        // An existing target arrives here as EEXIST, which load_or_create recognises as
        // errc::file_exists and answers by reading again.
        ec = {e, std::system_category()};
      }
    }
  }
  ::unlink(tmp.c_str());
  // Wiped before the error check, so the encoded key is cleared on success and failure alike.
  wipe(content);
  if (ec) {
    return std::unexpected(ec);
  }
  sync_dir(path.parent_path());
  return {};
}

// Ends in one of three origins or an error. Only the branch for a missing file goes round the loop
// again; an unusable file falls through to the set-aside part at the end.
std::expected<LoadedKey, std::string> load_or_create(const std::filesystem::path& path) {
  auto log = logging::logger("nebrix::secure_store");
  // A second process may create the file between our read and our create: then read again.
  for (int attempt = 0;; ++attempt) {
    auto text = read_text(path);
    std::string why_invalid = "invalid";
    // No text was returned in this case, so the decoding below is skipped and the file goes
    // directly to being set aside, with this reason in the log.
    if (!text && text.error().first == ReadFailure::unsafe) {
      why_invalid = text.error().second;
    } else if (!text) {
      if (text.error().first == ReadFailure::other) {
        return std::unexpected("Cannot read the app key file: " + text.error().second);
      }
      if (auto made = private_files::ensure_dir(path.parent_path()); !made) {
        return std::unexpected("Cannot create the app config folder: " + made.error());
      }
      SecretKey key;
      if (!random_bytes(key.bytes)) {
        return std::unexpected(
            std::string("Cannot create the app key file: the secure random source failed"));
      }
      auto w = write_new_key(path, key);
      if (!w) {
        // Another process won the race to create the file, so its key is read instead of replacing
        // it. Attempts 0 to 7 may retry, which allows nine reads in total before the error is
        // returned.
        if (w.error() == std::errc::file_exists && attempt < 8) {
          continue;
        }
        return std::unexpected("Cannot create the app key file: " + os_error(w.error()));
      }
      log->info("Generated a new app key file");
      return make_loaded(key, KeyOrigin::created_missing);
    }

    if (text) {
      // Trimming is needed because the strict decoder refuses white space and the file ends in a
      // line feed.
      auto decoded = base64_decode(unicode_text::trim(*text));
      wipe(*text);
      // Valid Base64 is not enough: text that decodes to 31 bytes is treated as invalid and set
      // aside too.
      if (decoded && decoded->size() == key_size) {
        SecretKey key;
        std::copy(decoded->begin(), decoded->end(), key.bytes.begin());
        wipe(*decoded);
        return make_loaded(key, KeyOrigin::existing);
      }
      if (decoded) {
        wipe(*decoded);
      }
    }

    // The backup stays in the same folder, so the move is a plain rename. The name has a
    // resolution of one second; a second backup within it meets the existing name and is refused.
    auto backup = path.parent_path() /
                  (std::string(key_file_name) + ".bak-" + std::to_string(unix_seconds()));
    // Never over an earlier backup: that may be the only copy of an older key.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
      int e = errno;
      if (e == EINVAL || e == ENOSYS) {
        // RENAME_NOREPLACE unsupported by this file system.
        std::error_code exists_ec;
        // Takes over the check the flag would have made, with the same EEXIST, so both routes end
        // in one error message.
        if (std::filesystem::exists(backup, exists_ec)) {
          e = EEXIST;
        } else if (::rename(path.c_str(), backup.c_str()) == 0) {
          e = 0;
        } else {
          e = errno;
        }
      }
      // Stops before a new key is made: while the old file cannot be moved aside, it is not
      // replaced.
      if (e != 0) {
        return std::unexpected("The app key file is invalid and could not be moved aside: " +
                               os_error(e));
      }
    }
    // The set-aside copy may hold the only key of older secrets: keep it private.
    struct stat moved{};
    // chmod follows symbolic links, so a link that was moved aside is skipped; otherwise the mode
    // of its target would change.
    if (::lstat(backup.c_str(), &moved) == 0 && S_ISREG(moved.st_mode)) {
      (void)::chmod(backup.c_str(), 0600);
    }
    log->warn("App key file was unusable ({}); moved to {} and generated a new one", why_invalid,
              backup.string());
    SecretKey key;
    if (!random_bytes(key.bytes)) {
      return std::unexpected(
          std::string("Cannot create the app key file: the secure random source failed"));
    }
    // No retry here: if a file has appeared at the path since the move, write_new_key refuses it
    // and the call fails. The state then stays empty, and the next command reads that file.
    if (auto w = write_new_key(path, key); !w) {
      return std::unexpected("Cannot create the app key file: " + os_error(w.error()));
    }
    return make_loaded(key, KeyOrigin::replaced_invalid, backup.string());
  }
}

std::expected<SecureEnvelope, std::string> encrypt_with(const LoadedKey& key,
                                                        std::string_view plaintext) {
  // A nonce must not repeat under the same key, since that would undo both the secrecy and the
  // authentication of ChaCha20-Poly1305. It is therefore drawn anew on each call, and sealing
  // stops if that fails.
  std::array<std::uint8_t, nonce_size> nonce{};
  if (!random_bytes(nonce)) {
    return std::unexpected(std::string("Encryption failed"));
  }
  SecretKey copy = key.key;  // wiped when this call ends
  auto sealed = aead_seal(
      copy.bytes, nonce,
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  if (!sealed) {
    return std::unexpected(std::string("Encryption failed"));
  }
  // The values follow the field order of SecureEnvelope; ciphertext and nonce are both strings, so
  // swapping them would still compile. Version 2 is the one decrypt_with accepts. A 5-byte text
  // gives 28 characters of ciphertext and 16 of nonce.
  return SecureEnvelope{2, key.kid, base64_encode(*sealed), base64_encode(nonce)};
}

std::expected<std::string, std::string> decrypt_with(const LoadedKey& key,
                                                     const SecureEnvelope& envelope) {
  if (envelope.v != 2) {
    return std::unexpected("Unsupported envelope version " + std::to_string(envelope.v));
  }
  // Checked before any decryption, so a replaced key is reported as such and not as corrupted
  // data.
  if (envelope.kid != key.kid) {
    return std::unexpected(
        std::string("KEY_CHANGED: encrypted with another app key (the key file was replaced)"));
  }
  auto nonce = base64_decode(envelope.nonce);
  if (!nonce || nonce->size() != nonce_size) {
    return std::unexpected(std::string("Invalid nonce"));
  }
  // Only the Base64 is judged here. A value that decodes to fewer than 16 bytes is turned down by
  // aead_open and reported as corrupted.
  auto sealed = base64_decode(envelope.ciphertext);
  if (!sealed) {
    return std::unexpected(std::string("Invalid ciphertext"));
  }
  SecretKey copy = key.key;
  auto plain = aead_open(copy.bytes, *nonce, *sealed);
  if (!plain) {
    return std::unexpected(std::string("Decryption failed: the data is corrupted"));
  }
  std::string text(plain->begin(), plain->end());
  wipe(*plain);
  // The text is returned as a JSON string, so authentic bytes that are not UTF-8 are wiped and
  // refused.
  if (invalid_utf8_offset(text)) {
    wipe(text);
    return std::unexpected(std::string("Decrypted data is not text"));
  }
  return text;
}

// The handlers parse their arguments before taking the lock, then hold it to the end, because the
// key pointer from ensure_key refers into the shared state.
void register_commands(CommandTable& table) {
  table.add("secure_encrypt", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(plaintext, args::required<std::string>(call, "plaintext"));
    std::lock_guard guard(call.state.secure_store.mu);
    NEBRIX_TRY(key, ensure_key(call));
    auto envelope = encrypt_with(*key, plaintext);
    // Wiped before the result is examined, so a failed encryption clears the plaintext as well.
    wipe(plaintext);
    if (!envelope) {
      return std::unexpected(envelope.error());
    }
    return reply(*envelope);
  });
  table.add("secure_decrypt", CommandKind::sync, [](const Call& call) -> CommandResult {
    NEBRIX_TRY(envelope, args::required<SecureEnvelope>(call, "envelope"));
    std::lock_guard guard(call.state.secure_store.mu);
    NEBRIX_TRY(key, ensure_key(call));
    NEBRIX_TRY(text, decrypt_with(*key, envelope));
    return Reply{Json(std::move(text))};
  });
  // Asking for the status also loads the key, so it can itself create or replace the key file.
  // Origin and backup path describe that load and stay the same for the rest of the run.
  table.add("secure_store_status", CommandKind::sync, [](const Call& call) -> CommandResult {
    std::lock_guard guard(call.state.secure_store.mu);
    NEBRIX_TRY(key, ensure_key(call));
    return reply(SecureStoreStatus{key->kid, key->origin, key->backup_path});
  });
}

}  // namespace nebrix::secure_store
