// The fleet's preview over several database sessions: each session previews
// terminals of its own on a thread of its own, and each terminal's lines are
// handed on in the list's order as soon as they and those before them are
// ready, the same bytes as a preview on one session would give.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/db_driver.h"
#include "fleet/preview/preview.h"

namespace ravlon::fleet {

// Opens one more session of the installation's database; returns null when
// none can be had.
using PreviewSessionOpener = std::function<std::unique_ptr<DbDriver>()>;

struct PreviewTotals {
  std::size_t previewed = 0;
  std::size_t clean = 0;     // terminals whose entries would all be sent
  std::size_t sessions = 0;  // the sessions that previewed, `first` among them
};

// Previews `names` with `definition` on `first` and on up to `sessions` - 1
// more that `open` opens one at a time (each on a thread of its own, which
// takes no signal), never more than one a terminal. `emit` gets each terminal's lines
// in list order, on the calling thread. A session that cannot be opened
// previews nothing; one that is lost (-3113, -3114) gives its terminal's
// line as a preview on one session would and takes no further terminal
// while another session is open or being opened; when none is, it goes on,
// each of its terminals then failing as on one session.
PreviewTotals previewInOrder(const std::vector<std::string>& names,
                             const std::shared_ptr<const PreviewDefinition>& definition,
                             DbDriver& first, std::size_t sessions,
                             const PreviewSessionOpener& open,
                             const std::function<void(const std::string&)>& emit);

}  // namespace ravlon::fleet
