/*
 * Gives a model component its run context, its access to the shared grid pool and its control
 * file. The first constructor sets only paths, write flags and process regions; BindRunContext
 * adds the pool, geometry and zones. Without a pool, registering a grid is fatal and searches find
 * nothing. RegisterGrid fills a slot and makes the accumulators its write code asks for, the
 * searches turn a variable name into a slot number, and ReleaseGrid empties the slot again. Slot
 * number 0 means "not found", so usable slots start at 1.
 */
#include "framework/model_object.h"

#include <cmath>
#include <ctime>

#include "framework/linear_interpolation.h"
#include "framework/regular_file.h"
#include "framework/storage_content_file.h"

modelobject::modelobject(DiagnosticLog& log, const std::string& control_path, bool write_ascii, bool write_double,
                         const std::string& input_directory, const std::string& output_directory,
                         const ProcessRegions* process_regions)
    : memory_handling(log) {
  run_.write_ascii = write_ascii;
  run_.write_double = write_double;
  run_.output_directory = output_directory;
  run_.input_directory = input_directory;
  run_.process_regions = process_regions;
  Files().CheckPathLength(control_path, "control file");
  control_path_ = control_path;
}

// The initial state directory becomes the input directory of the run. The pool and geometry are
// bound only after the delegated constructor has finished.
modelobject::modelobject(DiagnosticLog& log, const SubModelParams& p)
    : modelobject(log, p.settings.control_path, p.settings.write_ascii, p.settings.write_double,
                  p.settings.initial_state_directory, p.settings.default_output_directory, p.process_regions) {
  BindRunContext(p);
}

void modelobject::BindRunContext(const SubModelParams& p) {
  // Only the address is kept, so the settings must outlive this object.
  run_.settings = &p.settings;
  run_.geometry = p.settings.geometry;
  run_.zones = p.zones;
  run_.row_range = p.settings.row_range;
  run_.pool = p.pool;
}

const RunSettings& modelobject::Settings() const {
  // Static, so that the returned reference stays valid; objects without bound settings share these
  // defaults.
  static const RunSettings kNone;
  return run_.settings ? *run_.settings : kNone;
}

void modelobject::WriteModellLog(const std::string& text) {
  // Only process 0 goes on, so the name below always comes out as "modell_0.log" and several
  // processes never append to one log.
  if (run_.process != 0) return;
  const std::string name = "modell_" + std::to_string(run_.process) + ".log";
  std::FILE* f = OpenOutputFile(name, OutputMode::kAppend);
  // A log that cannot be opened is done without, but one that is an input is never written.
  if (!f && OutputRefusedAsInput())
    Fatal(log_, ExitCode::kWriteIntoInput, "FATAL: error opening log file ", name, OutputRefusal());
  if (!f) return;
  std::time_t now = std::time(nullptr);
  char buf[64];
  ctime_r(&now, buf);  // 24 characters and a newline
  std::fprintf(f, "%s: %s\n", buf, text.c_str());
  std::fclose(f);
}

void modelobject::SetStopTime(const StepDate& date) {
  stop_ = date;
  // The code is derived from the date and stored beside it, so the two must change together.
  stop_date_code_ = date.Code();
}

// ---------------------------------------------------------------- grid pool

int modelobject::GridExists(const std::string& name) const {
  if (!run_.pool) return 0;
  for (int i = 1; i <= GridPool::kLastUsable; ++i) {
    const GridSlot& s = (*run_.pool)[i];
    // The first slot without data ends the search, which relies on the slots being filled from 1
    // on without gaps.
    if (s.data == nullptr) return 0;
    if (s.variable_name == name) return i;
  }
  return 0;
}

namespace {
int SearchPool(const GridPool* pool, const std::string& name) {
  if (!pool) return 0;
  for (int i = 1; i <= GridPool::kLastUsable; ++i) {
    const GridSlot& s = (*pool)[i];
    // Here an empty name ends the search, not missing data as in GridExists: a slot that has a
    // name but a null data pointer is still found.
    if (s.variable_name.empty()) return 0;
    if (s.variable_name == name) return i;
  }
  return 0;
}

// Three names give "a, b or c", two give "a or b", and a single name stands alone.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += (i + 1 == names.size()) ? " or " : ", ";
    out += names[i];
  }
  return out;
}
}  // namespace

// Never returns 0: a missing grid ends the run with a message naming this module. Where a grid is
// optional, ask GridExists instead.
int modelobject::GridIndex(const std::string& name) {
  int i = SearchPool(run_.pool, name);
  if (i > 0) return i;
  Fatal(log_, ExitCode::kGridNotInMemory, "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n", name,
        " not found in memory,\nThese data are needed within ", module_name_,
        " \nif they are interpolated data, please specify an interpolator for\n", name,
        " in the control file or read it in as a standardfile,\n"
        "-----------------------------------------------------------\n");
}

namespace {
[[noreturn]] void AnyOfError(DiagnosticLog& log, const std::string& module, const std::vector<std::string>& names) {
  const std::string joined = JoinNames(names);
  Fatal(log, ExitCode::kGridNotInMemory,
        "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", joined,
        " \nwhere found in memory,\n", "One of these data sets has to be present within ", module, " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", joined, " in the control file,\n",
        "or read it as a standard grid \n", std::string(71, '-') + "\n");
}
}  // namespace

// The order of the arguments decides, not the order of the slots: with `a` in slot 7 and `b` in
// slot 2 the result is 7. AnyOfError does not return, so no value is needed after it.
int modelobject::GridIndexOfAny3(const std::string& a, const std::string& b, const std::string& c) {
  for (const auto* n : {&a, &b, &c})
    if (int i = SearchPool(run_.pool, *n)) return i;
  AnyOfError(log_, module_name_, {a, b, c});
}

int modelobject::GridIndexOfAny4(const std::string& a, const std::string& b, const std::string& c,
                                 const std::string& d) {
  for (const auto* n : {&a, &b, &c, &d})
    if (int i = SearchPool(run_.pool, *n)) return i;
  AnyOfError(log_, module_name_, {a, b, c, d});
}

void modelobject::RegisterGrid(int slot, const std::string& file_name, GridMatrix* data, GridStack* stack,
                               int layer_count, const std::string& variable_name, int writecode) {
  // The slot number, the path and the name are checked before the slot is touched, so a refused
  // grid leaves no half-filled entry. A missing pool is reported like a full one.
  if (slot < 1 || slot > GridPool::kLastUsable || !run_.pool)
    Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free grid in memory,(max. ", GridPool::kReportedMax, ")!");
  Files().CheckPathLength(file_name, "grid file");
  if (variable_name.size() > kMaxVariableName)
    Fatal(log_, ExitCode::kControlFile,
          "FATAL: error in control file, variable name longer than 100 characters: ", variable_name.substr(0, 100),
          "...");
  GridSlot& s = (*run_.pool)[slot];
  s.file_name = file_name;
  s.read_from.clear();
  // An output name set before the registration is kept. Only a name taken from file_name is marked
  // as owned, and ReleaseGrid clears only such a name.
  if (!s.has_outname) {
    s.outname = file_name;
    s.has_outname = true;
    s.owns_outname = true;
  }
  s.variable_name = variable_name;
  s.data = data;
  s.stack = stack;
  s.layer_count = layer_count;
  s.step_counter = 0;
  s.accumulating = 0;
  s.registered_writecode = writecode;
  // Each decimal digit of the write code is a choice of its own. 2318 gives units 8, tens 1,
  // hundreds 3 and thousands 2: all four accumulators are made, and the grid is written at once.
  s.units_digit = writecode % 10;
  s.tens_digit = (writecode % 100) / 10;
  const int hundreds = (writecode % 1000) / 100;
  s.thousands_digit = (writecode % 10000) / 1000;
  // The hundreds digit holds two flags: 1 asks for the minimum, 2 for the maximum, 3 for both, and
  // other digits for neither.
  s.write_minimum = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  s.write_maximum = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  // The accumulators hold the zone area's row spans, or the whole rectangle for a grid
  // registered before the zones are ranked.
  if (s.tens_digit != 0) {
    s.sum_grid = span_grid_matrix(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    s.sum_file_name = file_name;
  }
  if (s.write_minimum) {
    s.min_grid = span_matrix(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    s.min_file_name = file_name;
  }
  if (s.write_maximum) {
    s.max_grid = span_matrix(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    s.max_file_name = file_name;
  }
  if (s.thousands_digit != 0) {
    s.vegper_grid = span_grid_matrix(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    s.vegper_file_name = file_name;
  }
  // Comes last, when the names, the data pointers and the accumulators of the slot are in place.
  if (s.units_digit == 8) WriteOutputGrid(slot, true);
}

void modelobject::ReleaseGrid(int slot) {
  // A slot number out of range or a missing pool is passed over silently, unlike in RegisterGrid.
  if (slot > 1000 || slot < 0 || !run_.pool) return;
  GridSlot& s = (*run_.pool)[slot];
  s.file_name.clear();
  s.variable_name.clear();
  s.units_digit = 0;
  s.layer_count = 0;
  s.step_counter = 0;
  // The pointers are only dropped; the grid and the stack themselves are not freed here.
  s.data = nullptr;
  s.stack = nullptr;
  // The digits and flags set by RegisterGrid tell which accumulators exist, so they must still
  // hold the registered values at this point.
  if (s.tens_digit != 0) {
    s.sum_grid.reset();
    s.sum_file_name.clear();
  }
  if (s.write_minimum) {
    s.min_grid.reset();
    s.min_file_name.clear();
  }
  if (s.write_maximum) {
    s.max_grid.reset();
    s.max_file_name.clear();
  }
  if (s.thousands_digit != 0) {
    s.vegper_grid.reset();
    s.vegper_file_name.clear();
  }
  if (s.owns_outname) {
    s.outname.clear();
    s.has_outname = false;
    s.owns_outname = false;
  }
}

// ---------------------------------------------------------------- control file

void modelobject::OpenControlFile() {
  if (!control_file_.Open(control_path_)) Fatal(log_, ExitCode::kFileMissing, "FATAL: error opening ", control_path_);
}

void modelobject::CloseControlFile() {
  // Closing a file that is not open is fatal, so each call needs an OpenControlFile before it;
  // DeleteModule tests first and can follow either state.
  if (!control_file_.IsOpen()) Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_);
  control_file_.Close();
}

// (a, b) and (c, d) are the two points and e is the place between them: 0, 10, 4, 30, 1 gives 10 *
// 3 / 4 + 30 * 1 / 4 = 15. The weighted form must stay, as the slope form can differ in the last
// bit.
double modelobject::Interpolate(double a, double b, double c, double d, double e) const {
  return LinearByWeights(a, b, c, d, e);
}

void modelobject::DeleteModule() {
  LogEntry(log_, "DEBUG: deleting module ", module_name_);
  reader_.ClearLine();
  if (control_file_.IsOpen()) control_file_.Close();
}
