/*
 * Re-encodes a login's two texts independently, each judged by its own bytes.
 */
#include "db/driver/login_forms.h"

#include "base/latin1.h"

namespace ravlon {
namespace {

// Returns true with `text` in its other form in `other`.
bool otherForm(std::string_view text, Secret& other) {
  // Set first, so that every false return leaves `other` holding the unchanged text.
  other.assign(text);
  bool high = false;
  for (char c : text) high = high || static_cast<unsigned char>(c) >= 0x80;
  if (!high) return false;
  if (!isValidUtf8(text)) {
    other = Secret::adopt(latin1ToUtf8(text));
    return true;
  }
  std::string latin1;
  const bool converted = utf8ToLatin1(text, latin1) == Utf8ToLatin1::kConverted;
  // Adopted before the check, so that whatever a failed conversion left also goes into a Secret.
  Secret form = Secret::adopt(latin1);
  if (!converted) return false;
  other = std::move(form);
  return true;
}

}  // namespace

bool otherLoginForm(std::string_view user, std::string_view password, Secret& otherUser,
                    Secret& otherPassword) {
  // Two statements, because || on the calls would skip the password once the user changed.
  const bool userChanged = otherForm(user, otherUser);
  const bool passwordChanged = otherForm(password, otherPassword);
  return userChanged || passwordChanged;
}

}  // namespace ravlon
