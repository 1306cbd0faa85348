#include "framework/teilmod.h"

#include <sstream>

void RefuseUnbuiltComponent(DiagnosticLog& log, UnbuiltComponent which, const std::string& section,
                            int control_parameter) {
  Fatal(log, static_cast<int>(which), "FATAL: the module of section [", section,
        "] is switched on (flow control parameter ", control_parameter,
        "), but this version of quilmrun cannot compute it.\nSet the first value of [", section,
        "] to 0 to run without it.");
}

teilmodellklasse::teilmodellklasse(DiagnosticLog& log, const SubModelParams& p, int module_flag,
                                   int missing_section_switch)
    : modelobject(log, p.control_path, p.write_ascii, p.write_double, p.initial_state_directory,
                  p.default_output_directory, p.process_regions) {
  module_flag_ = module_flag;
  latitude_ = p.latitude;
  longitude_ = p.longitude;
  reference_meridian_ = p.reference_meridian;
  min_to_int_end_ = p.min_to_int_end;
  xll_ = p.xll;
  yll_ = p.yll;
  cellsize_ = p.cellsize;
  nodata_ = p.nodata;
  step_divisor_ = p.step_divisor;
  output_list_count_ = p.output_list_count;
  output_list_ = p.output_list;
  if (output_list_.empty()) output_list_.resize(1);
  output_list_[0] = output_list_count_;
  pool_ = p.pool;
  zone_code_map_ = p.zone_code_map;
  zone_table_ = p.zone_table;
  row_range_ = p.row_range;
  zone_count_ = p.zone_count;
  highest_zone_code_ = p.highest_zone_code;
  ncols_ = p.ncols;
  nrows_ = p.nrows;
  SetStopTime(p.stop.year, p.stop.month, p.stop.day, p.stop.hour);
  data_time_shift_ = p.time_shift;
  landuse_table_ = p.landuse_table;
  soil_table_ = p.soil_table;
  multilayer_table_ = p.multilayer_table;
  if (pool_) {
    zone_grid_ = (*pool_)[1].data;
    if (int i = GridExists("RelCellArea")) rel_cell_area_ = (*pool_)[i].data;
  }
  SetModuleName(p.module_name);
  LogEntry(log_, "DEBUG: initializing module ", module_name_);

  OpenControlFile();
  const std::string section = "[" + module_name_ + "]";
  if (!FindSection(section, missing_section_switch != 0)) {
    control_parameter_ = 0;
    control_file_.Close();
    return;
  }
  ReadValue(control_file_, control_parameter_, "flow control parameter for " + section);
  ReadValue(control_file_, time_interval_, "time interval for " + section);
  time_shift_hours_ = min_to_int_end_ / 60.0;
  time_shift_ = time_shift_hours_;
  if (time_shift_hours_ > 1e-5 + time_interval_ / 60.0) {
    log_ << "FATAL: \n-------- error --------\n\nthe time step " << time_interval_
         << " minutes as given in the section for the module " << module_name_
         << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end_
         << " minutes\nfrom the [program_output]-section which gives the shift from \n"
            "the hour entry of meteo-data to the time step end\n"
            "this parameter (the 4-th in the section [program_output])\n"
            "should be set to 0 if the hour markes the end of the time step\n"
            "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
            "and it should set to the variable $time, if the hour marks the time step start\n"
            "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
            "-------- error --------"
         << DiagnosticLog::kEndMarker;
    throw 63;
  }
  steps_per_day_ = time_interval_ != 0 ? 1440.0 / time_interval_ : 0.0;
  if (control_parameter_ == 0) CloseControlFile();
}

void teilmodellklasse::InitTracers(int& error, int tracer_count, const TracerRecord* tracers,
                                   StatisticsTable& /*table*/, int /*table_size*/) {
  error = 0;
  tracer_count_ = tracer_count;
  tracers_ = tracers;
}

void teilmodellklasse::WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year) {
  if (step_divisor_ != 1) {
    // A divisor below 1 is refused by the set-up; guard the modulo all the same.
    if (step_divisor_ < 1) return;
    if ((hour + static_cast<std::int64_t>(time_shift_hours_)) % step_divisor_ != 0) return;
  }
  log_ << Width(20) << module_name_ << " " << static_cast<long>(day) << "." << static_cast<long>(month) << "."
       << static_cast<long>(year) << " " << static_cast<long>(hour) << ". h " << "(time of meteo data)"
       << DiagnosticLog::kEndMarker;
}

void teilmodellklasse::RunTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
  if (control_parameter_ == 0) return;
  step_.hour = hour;
  step_.day = day;
  step_.month = month;
  step_.year = year;
  WriteProgressLine(hour, day, month, year);
}
