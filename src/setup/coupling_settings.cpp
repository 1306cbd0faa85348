// [ExternalCoupling]: read at the end of the set-up and kept in the set-up object.
#include "setup/defltuzr.h"

namespace {
// The list scans take tokens by position, so a parameter left out shifts those after it and may
// come to light only at a later token.
constexpr const char* kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";
}  // namespace

// Entries are read in the order in which they stand in the section, so the order of the calls is
// part of the file format. Values gather in the local c and reach coupling_ at the very end.
void defaultini::GetCouplingParameters() {
  // Holds for the return taken when the section is not found. The other members of coupling_ keep
  // their values there.
  coupling_.coupling_mode = 0;
  // Step 5 closed the control file, so it is opened anew. Even the early returns leave it open,
  // because step 23 treats a closed file as fatal.
  if (!control_file_.Open(control_path_))
    Fatal(log_, ExitCode::kCouplingFileOpen, "FATAL: error opening ", control_path_);
  if (!FindSection("[ExternalCoupling]", false)) return;

  CouplingSettings c;
  ReadValue(control_file_, c.coupling_mode, "Coupling mode ");
  // Mode 0 needs no further entries. The assignment puts every member back to its default, such as
  // wait interval 100 and grid mode I.
  if (c.coupling_mode == 0) {
    coupling_ = CouplingSettings();
    return;
  }
  ReadValue(control_file_, c.semaphore_file, "name of the semaphore file ", CouplingSettings::kMaxName);
  ReadValue(control_file_, c.wait_interval, "wait interval for scanning for external grids ");
  // The letter is the first character of its line, a blank included.
  if (control_file_.AtEnd()) ControlFileError("Coupling mode for external grids (I, H, D, M or Y) ", module_name_);
  const std::string letter_line = control_file_.RestOfLine();
  // An empty line yields a line feed, which is none of the five letters, so the check below
  // refuses it. " D" fails as well, since its first character is the blank, and so does a
  // lower-case "d".
  c.grid_mode = letter_line.empty() ? '\n' : letter_line[0];
  if (std::string("IHDMY").find(c.grid_mode) == std::string::npos)
    Fatal(log_, ExitCode::kBadParameter,
          "FATAL: -----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external gw "
          "table grid ",
          module_name_, kPossibleReason);
  ReadValue(control_file_, c.external_time_step, "the external model's timestep in minutes ");

  // List entries are white-space separated tokens that may run over several lines;
  // only the line of the last entry may carry a comment.
  auto word = [&](std::string& target, std::size_t max_length, const char* message) {
    bool too_long = false;
    if (control_file_.ScanWord(target, max_length, &too_long) != 1)
      Fatal(log_, ExitCode::kBadParameter, "FATAL: -----------------error------------\n", message, module_name_,
            kPossibleReason);
    // An over-long word gets its own message, which quotes at most its first 60 characters.
    if (too_long)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, [ExternalCoupling]: the word \"",
            target.substr(0, 60), "...\" is longer than ", static_cast<int>(max_length), " characters");
  };
  auto number = [&](int& target, const char* message) {
    if (control_file_.ScanInt(target) != 1)
      Fatal(log_, ExitCode::kBadParameter, "FATAL: -----------------error------------\n", message, module_name_,
            kPossibleReason);
  };

  int n = 0;
  ReadValue(control_file_, n, "number external grids (to read)");
  const char* read_message = "error reading external (read) grid name/entity/fill code/rename code ";
  for (int i = 0; i < n; ++i) {
    ExternalReadGrid g;
    word(g.grid_name, CouplingSettings::kMaxName, read_message);
    word(g.entity_name, CouplingSettings::kMaxName, read_message);
    number(g.fill_code, read_message);
    number(g.rename_code, read_message);
    c.grids_to_read.push_back(std::move(g));
  }
  // Scanning stops behind the last token, so the rest of its line, a comment included, is skipped
  // before the next value. With n = 2, eight tokens are scanned and then one skip follows; with n
  // = 0 nothing is skipped, or the next entry would be lost.
  if (n > 0) Reader().SkipLine(control_file_);

  auto write_list = [&](const char* prompt, const char* message, std::vector<ExternalWriteEntry>& list) {
    int count = 0;
    ReadValue(control_file_, count, prompt);
    for (int i = 0; i < count; ++i) {
      ExternalWriteEntry e;
      word(e.name, CouplingSettings::kMaxName, message);
      word(e.entity_name, CouplingSettings::kMaxName, message);
      word(e.write_code, CouplingSettings::kMaxWriteCode, message);
      list.push_back(std::move(e));
    }
    // As for the grids to read, but with three words an entry: a count of 2 scans six words.
    if (count > 0) Reader().SkipLine(control_file_);
  };
  write_list("number external grids (to write)", "error reading external (write) grid name/entity/Writecode",
             c.grids_to_write);
  write_list("number external Stats (to write)", "error reading external (write) Statfile name/entity/writecode",
             c.stats_to_write);

  ReadValue(control_file_, c.notify_semaphore_file, "semaphore file name for informing the external model ",
            CouplingSettings::kMaxName);
  ReadValue(control_file_, c.notify_semaphore_content, "semaphore Content for informing the external model ",
            CouplingSettings::kMaxName);
  coupling_ = std::move(c);
}
