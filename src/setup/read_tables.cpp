// [multilayer_landuse], [landuse_table] and [soil_table].
#include "setup/defltuzr.h"

// Each reader drops its old table, looks up its section, then parses it from the control file;
// without a multilayer section that table stays empty.
void defaultini::ReadMultilayerLanduseTable(int /*variant*/) {
  multilayer_table_.reset();
  if (!FindSection("[multilayer_landuse]", false)) return;  // one land-use layer
  multilayer_table_ = ReadMultilayerSection(log_, control_file_);
}

void defaultini::ReadLanduseTable(int variant) {
  landuse_table_.reset();
  FindSection("[landuse_table]", true);
  landuse_table_ = ReadLanduseSection(log_, control_file_, variant);
}

void defaultini::ReadSoilTable(int variant) {
  // Cleared first, so a lookup or read that throws leaves no table from an earlier call.
  soil_table_.reset();
  FindSection("[soil_table]", true);
  soil_table_ = ReadSoilSection(log_, control_file_, variant);
}
