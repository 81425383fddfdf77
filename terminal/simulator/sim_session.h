// The protocol side of one simulated terminal connection: what the terminal
// answers to each line, with the misbehaviour the options ask for. No I/O.
#pragma once

#include <string>

#include "base/secret.h"
#include "terminal/simulator/sim_options.h"
#include "terminal/simulator/sim_registry.h"

namespace ravlon::sim {

struct SimReply {
  bool send = true;    // false: say nothing
  std::string bytes;   // the reply as it goes on the wire
  bool close = false;  // close the connection after the reply
};

class SimSession {
 public:
  // `registry` receives the accepted entries; the server writes its file
  // when the connection ends.
  SimSession(const SimOptions& options, const Secret& password, Registry& registry);

  // Returns the greeting to send once the connection is accepted.
  SimReply greeting();
  // Returns the answer to one received line (without its line end).
  SimReply onLine(const std::string& line);

  int entriesSeen() const { return entries_; }

 private:
  SimReply reply(int which, const std::string& normal);
  SimReply updateEntry(const std::string& arguments, int which);

  const SimOptions& options_;
  const Secret& password_;
  Registry& registry_;
  bool userOk_ = false;
  bool loggedIn_ = false;
  int entries_ = 0;
};

}  // namespace ravlon::sim
