// quilmrun: one model run per control-file argument, one after the other.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/build_stamp.h"
#include "framework/ctrl_c.h"
#include "framework/diagnostic_log.h"
#include "framework/exit_codes.h"
#include "framework/fatal.h"
#include "framework/memory_handling.h"
#include "framework/modell_application.h"
#include "framework/regular_file.h"
#include "framework/runtime_defaults.h"
#include "framework/storage_content_file.h"
#include "framework/usage_text.h"

namespace {
constexpr const char* kVersionNumber = "1.0.0";
constexpr const char* kLastChange = "$Date: 2026-12-15 $";

int LevelOf(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (word == "FATAL") return 0;
  if (word == "ERROR") return 1;
  if (word == "WARNING") return 2;
  if (word == "INFO") return 3;
  return 4;
}

void Banner(DiagnosticLog& log) {
  std::string version = std::string("Topmodel ") + kVersionNumber + ", last change: " + kLastChange + ", compiled at " +
                        BuildDate() + " " + BuildTime();
  std::string clean;
  for (char c : version)
    if (c != '$') clean += c;
  const std::string dashes(76, '-');
  LogEntry(log, dashes.c_str());
  LogEntry(log, "Quilm-Olt (OpenMP) ");
  LogEntry(log, "64-bit Version on Linux ");
  LogEntry(log, "Version: ", clean);
  LogEntry(log, "quilmrun: distributed water balance and runoff model of a river basin");
  LogEntry(log, "one run per control file; diagnostics in the XML file given by -diagfile:");
  LogEntry(log, dashes.c_str());
}

// True when both names lead to the same existing file, or are the same name.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// " (exit status N)" when a shell sees the code as another number.
std::string StatusNote(int code) {
  const int status = ExitStatus(code);
  return status == code ? std::string() : " (exit status " + std::to_string(status) + ")";
}

// The end of a run stopped by a code: the two top-level lines, the log closed.
int Abort(DiagnosticLog& log, int code, const std::string& control_file) {
  ctrl_c::run_active = 0;
  log.EndRunTally(control_file);
  LogEntry(log, "FATAL: Execption ", code, " caught at top level!");
  LogEntry(log, "FATAL: Program aborted with exit code ", code, StatusNote(code));
  log.Close();
  log.ReportRunSummaries();
  return ExitStatus(code);
}

// The end before any log exists: the code and its status on the console.
int AbortWithoutLog(int code) {
  std::cout << "Program aborted with exit code " << code << StatusNote(code) << "\n" << std::flush;
  return ExitStatus(code);
}

constexpr int kMemoryCode = 1;
constexpr int kOtherExceptionCode = 103;
}  // namespace

int main(int argc, char** argv) {
  runtime_defaults::RestartWithDefaults(argv);
  memory_handling::ShareHeapsOfWorkerThreads();
  int level = 4;
  std::string diag_file;
  int level_arg = 0, file_arg = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      // Asked for: the usage alone, no diagnostics file, no run.
      std::cout << kUsageLine << kUsageOptions << std::flush;
      return 0;
    }
    if (a.compare(0, 11, "-diaglevel:") == 0) {
      level = LevelOf(a.substr(11));
      level_arg = i;
    } else if (a.compare(0, 10, "-diagfile:") == 0) {
      diag_file = a.substr(10);
      file_arg = i;
    }
  }

  std::vector<int> runs;
  for (int i = 1; i < argc; ++i)
    if (i != level_arg && i != file_arg) runs.push_back(i);
  // Opening the diagnostics file empties it: it must not be one of the inputs.
  const std::string diag_name = diag_file.empty() ? DiagnosticLog::kDefaultFileName : diag_file;
  for (int index : runs) {
    if (SameFile(diag_name, argv[index])) {
      std::cout << "Error opening diagnostics output file " << diag_name << ": it is the control file " << argv[index]
                << "\n"
                << std::flush;
      return AbortWithoutLog(static_cast<int>(ExitCode::kDiagnosticsFile));
    }
  }

  std::unique_ptr<DiagnosticLog> log;
  try {
    log = std::make_unique<DiagnosticLog>(diag_file, level);
  } catch (int code) {
    return AbortWithoutLog(code);
  }

  int exit_code = 0;
  std::string control_file;  // of the run going on, for its summary
  try {
    Banner(*log);
    if (argc < 2) runs.push_back(0);  // the set-up refuses the missing control file
    for (int index : runs) {
      control_file = index > 0 ? argv[index] : "";
      auto app = std::make_unique<ModellApplication>(*log, argc, argv, index);
      ctrl_c::run_active = 1;
      exit_code = 0;
      RearmCtrlC();
      ArmStopSignals();
      exit_code = app->run();
      app->ClearMemory();
      // A request no step answered came once the last step had begun (or in the teardown):
      // the run has made all its steps and written its whole state, so it ends as a finished
      // run. Only when control files are left does the program stop as asked, without them.
      const bool late = ctrl_c::stop_request == 1;
      const bool last_run = index == runs.back();
      const bool stopped = ctrl_c::stop_request == 2 || (late && !last_run);
      if (stopped) exit_code = static_cast<int>(ExitCode::kStoppedBySignal);
      if (late && last_run)
        LogEntry(*log, "WARNING: ", StopSignalName(ctrl_c::stop_signal),
                 " received after the last step of the run had begun: the run has made all its steps and "
                 "written its state, and ends as a finished run");
      if (late && !last_run)
        LogEntry(*log, "WARNING: ", StopSignalName(ctrl_c::stop_signal),
                 " received after the last step of the run had begun: the run has made all its steps; the "
                 "program ends with exit code ",
                 static_cast<int>(ExitCode::kStoppedBySignal), " and runs no further control file");
      // A state that could not be saved fails the run: a warm start would miss it.
      if (StorageContentFile::WriteFailed() && (exit_code == 0 || stopped))
        exit_code = StorageContentFile::kWriteFailedCode;
      app.reset();
      ctrl_c::run_active = 0;
      log->EndRunTally(control_file);
      // A stop signal ends the program: the control files after this run are not run.
      if (stopped) break;
    }
    LogEntry(*log, "exitcode ", exit_code);
    LogEntry(*log, "o.k.\n\nthe end.");
    log->Close();
    log->ReportRunSummaries();
  } catch (int code) {
    return Abort(*log, code, control_file);
  } catch (const std::bad_alloc&) {
    LogEntry(*log, "FATAL: memory allocation error (not enough memory)");
    return Abort(*log, kMemoryCode, control_file);
  } catch (const std::exception& e) {
    LogEntry(*log, "FATAL: ", e.what());
    return Abort(*log, kOtherExceptionCode, control_file);
  } catch (...) {
    LogEntry(*log, "FATAL: unknown exception");
    return Abort(*log, kOtherExceptionCode, control_file);
  }
  return exit_code;
}
