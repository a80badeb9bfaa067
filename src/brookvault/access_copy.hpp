#pragma once
// Who may read and write a file that replaces another: the replaced file's owner, group,
// permission bits, access list (ACL) and other extended attributes handed to the new one, or what
// a file created in the folder gets. staged_file gives them to its temporaries before the rename.
#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "brookvault/stage_hold.hpp"

namespace nebrix::access_copy {

// The steps of take_owner_and_mode, where a test may look at the file `fd` as it stands: its
// owner and group taken, its other attributes, its access list (or none), its bits.
enum class Stage { owner_taken, attributes_taken, list_taken, bits_taken };
using Holds = stage_hold::Holds<Stage, 4, int>;

// For a save that replaces the user's file open at `original` (any descriptor of it, O_PATH
// too, read through that descriptor only): gives the open file `fd` (a private temporary, 0600)
// the original's owner and group, where the process may set them (a refusal is no failure), its
// other extended attributes, then its access ACL (or none, in place of one the folder's default
// gave the new file), last its permission bits. The list goes before the bits, so that the
// temporary is at no moment open to anyone the finished file shuts out.
// Access never widens where the owner or group cannot be kept: the setuid and setgid bits go
// (they were the old owner's and group's privilege), and the group's class, now another group,
// gets no more than others got. Attributes of the security and trusted classes are copied where
// the process may set them; file capabilities never (a privilege, not an access right). The
// error, for after the caller's lead, names what could not be kept: an access list or user
// attribute that cannot be copied fails the save, the original unchanged.
std::expected<void, std::string> take_owner_and_mode(int fd, int original);

// take_owner_and_mode with the permission bits cut to `bits` (0777: no setuid, setgid, sticky).
std::expected<void, std::string> take_access(int fd, int original, mode_t bits);

// What a file created in `dir` with mode 0666 gets, given to `fd`: the folder's default access
// list cut to that mode where it has one (the creation mask does not apply then), 0666 under the
// creation mask otherwise.
std::expected<void, std::string> take_created_access(int fd, const std::filesystem::path& dir);

}  // namespace nebrix::access_copy
