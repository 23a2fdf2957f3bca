#pragma once

#include <QString>

// The user's private folders: on a system whose common temporary folder is
// shared by all users, the report log must go where only this user can reach.
// Every call asks the system afresh; none of them throws. Any thread.

namespace PlatformInfo {

// The user's private temporary folder, with a trailing "/": a folder only this
// user can reach, never through a symbolic link. $XDG_RUNTIME_DIR when it is
// set, absolute, a real folder owned by the user and closed to everyone else;
// otherwise "revizerar-<user id>" under the system temporary folder ($TMPDIR,
// else /tmp), created with mode 0700, or taken when it already is a real folder
// owned by the user (its mode is then narrowed to 0700). Empty when neither
// can be had: the shared temporary folder is never used directly.
QString UserTemporaryFolder();

// Makes sure `path` is a private folder of the user: creates it with mode 0700
// when missing; accepts an existing one only when it is a real folder (not a
// symbolic link) owned by the user, and narrows its mode to 0700. Returns 0, or
// the errno value of the failure: ENOENT when the parent folder is missing,
// ENOTDIR when the path is something else than a folder, ELOOP for a symbolic
// link, EPERM for a folder owned by someone else, others from the system.
int EnsurePrivateFolder(const QString& path);

}  // namespace PlatformInfo
