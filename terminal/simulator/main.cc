// ravlon-terminal: a time-recording terminal simulator on a loopback address,
// for tests and for trying a load without hardware. See --help.
#include <cstdio>
#include <string>
#include <vector>

#include "base/secrets.h"
#include "terminal/simulator/sim_options.h"
#include "terminal/simulator/sim_server.h"
#include "version.h"

// Exit status 2 means the options or the password were refused. The program name at argv[0] is
// dropped, so the parser sees options alone.
int main(int argc, char** argv) {
  using namespace ravlon;
  std::vector<std::string> args(argv + 1, argv + argc);
  sim::SimOptions options;
  if (const Status parsed = sim::parseOptions(args, options); !parsed.ok()) {
    std::fprintf(stderr, "ravlon-terminal: %s\n(--help lists the options)\n",
                 parsed.reason().c_str());
    return 2;
  }
  // Help and version are answered before the password is looked up, so both work in an environment
  // that holds none.
  if (options.help) {
    std::fputs(sim::usageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("ravlon-terminal (ravlon-load) %s\n", kVersion);
    return 0;
  }
  // The password is read only once the options have parsed, so a bad option is reported first even
  // when the password is missing too.
  const SecretResult secret = readSecret(ProcessEnvironment(), kTerminalPasswordVariable);
  if (secret.kind != SecretResult::Kind::kFound) {
    std::fprintf(stderr, "ravlon-terminal: no terminal password: set %s or %s_FILE%s%s\n",
                 kTerminalPasswordVariable, kTerminalPasswordVariable,
                 secret.englishReason.empty() ? "" : ": ", secret.englishReason.c_str());
    return 2;
  }
  return sim::runServer(options, secret.value, stdout, stderr);
}
