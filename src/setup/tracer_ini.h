#pragma once
// Settings of the substances of [substance_transport]: read and checked in every run;
// the application hands a tracer count of 0 on, so none is transported.
#include <string>
#include <vector>

#include "framework/model_object.h"

struct TracerRecord {
  std::string short_name;  // three characters, lower case, padded with '_'
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = -9999;  // days; -9999 for a substance that does not decay
  double gwini = 0;
  double soilini = 0;
  std::string path;
  std::string statext;
  std::string gridext;
  int statcode = 0;
  int gridcode = 0;
};

class tracer_ini_class : public modelobject {
 public:
  static constexpr int kMaxTracers = 9;
  static constexpr std::size_t kMaxLine = 1199;
  static constexpr std::size_t kMaxText = 299;  // path, statext, gridext

  tracer_ini_class(DiagnosticLog& log, const std::string& control_path, bool write_ascii, bool write_double,
                   const std::string& input_directory, const std::string& output_directory,
                   const ProcessRegions* regions);
  int Count() const { return count_; }
  const std::vector<TracerRecord>& Table() const { return table_; }
  void DeleteModule() override;

 private:
  void ReadCount();
  TracerRecord ParseLine(const std::string& line, int n) const;

  int count_ = 0;
  std::vector<TracerRecord> table_;  // entries 1..count; entry 0 unused
};
