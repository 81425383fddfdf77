// systemd's credentials: with LoadCredential= a unit finds each secret in a
// file under $CREDENTIALS_DIRECTORY that belongs to root with mode 0400 and
// an access control list that gives the unit's user read, so that stat shows
// mode 0440. Such a file is as private as a 0600 file of the user's own.
#pragma once

#include "base/files.h"
#include "base/secrets.h"

namespace ravlon {

// Returns true when the open `file` is a credential
// exactly as systemd writes it: it lies under $CREDENTIALS_DIRECTORY, belongs
// to root, has mode 0440, and its access list grants read to the effective
// user alone (no owning group, no named group, no other user).
// On Windows, where systemd's credentials do not exist, always false.
bool isSystemdCredential(const Environment& env, const File& file);

}  // namespace ravlon
