// The two byte forms of a PostgreSQL login. A role's name and password are
// bytes of the encoding of the session that created them, which the client
// cannot learn before it has logged in: a Windows installation's settings
// file holds them in Latin-1, a Linux one often in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"

namespace ravlon {

// Returns true with the login in its other form: each text holding a byte of
// 0x80 or above turned from UTF-8 into Latin-1 when it is valid UTF-8 (and
// every character has a Latin-1 form), from Latin-1 into UTF-8 otherwise;
// texts of ASCII alone stay. False when neither text changes.
bool otherLoginForm(std::string_view user, std::string_view password, Secret& otherUser,
                    Secret& otherPassword);

}  // namespace ravlon
