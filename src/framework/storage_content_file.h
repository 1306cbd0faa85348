#pragma once
// The storage-content file of a run: the state a run leaves at its end so that a later
// run can start from it (a warm start). One text file with one section per sub-model
// (routing first, then the soil and the snow model, each appended); each model finds
// and reads its own section at the start. The soil model's section names the file and
// the start mode; the routing and snow models get both from it at set-up. It lives in
// framework/ because the snow and routing models may not include soil/.
#include <string>

struct StorageContentFile {
  // The default name when none was handed over (written in the default output directory).
  static constexpr const char* kDefaultName = "storage.ftz";

  // "name of the storage content file " of the soil model's section; empty when the
  // soil model is off. Read from the initial-state directory, written into the default
  // output directory (modelobject::PrefixPath).
  std::string file_name;
  // "read control parameter for storage grids for " of the soil model's section; the
  // routing model reads its section for every mode except 0, 2 and 4.
  int start_mode = 0;

  bool Named() const { return !file_name.empty(); }
  // Whether the routing model reads its section at the start of the run.
  bool RoutingReadsItsSection() const { return start_mode != 0 && start_mode != 2 && start_mode != 4; }
};
