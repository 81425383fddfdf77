#include "base/wipe.h"

namespace ravlon {

void wipeSecret(std::string& secret) {
  volatile char* byte = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) byte[i] = 0;
  secret.clear();
}

}  // namespace ravlon
