#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace tolva {

// Removes the temporary files a killed run left in the directories the client
// writes, without reading those directories at every start: an archive and a
// download directory hold years of files. A small record beside the journal,
// TolvaClient.journal.swept, says when the last sweep was (by the client's
// own clock); a run removes it as it starts and writes it again as it ends,
// so that a missing record means a run that did not end, or none yet. The
// directories are swept only then, or once a day for a temporary that a
// crash of the whole system may have left unnoticed.
class TemporarySweep {
 public:
  TemporarySweep(Env* env, const std::string& journal_file) : env_(env), record_(journal_file + ".swept") {}

  // At the start of a run, which holds the run lock: sweeps dirs when a run
  // may have left a temporary there, and removes the record.
  void Start(const std::vector<std::string>& dirs);
  // At the end of a run: writes the record. A record that cannot be written
  // only makes the next run sweep.
  void End();

  static constexpr double kMostSecondsBetweenSweeps = 24 * 60 * 60;

 private:
  // The time of the last sweep in the record, or a negative one for none.
  double LastSweep();

  Env* env_;
  std::string record_;
  double swept_at_ = -1;
};

}  // namespace tolva
