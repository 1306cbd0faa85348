#pragma once
// Control-file symbols: "$set $name = value" definitions replaced everywhere in a
// preprocessed copy of the control file, with '#' comments cut and "//" joiners removed.
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"

struct SymbolEntry {
  std::string name;   // with its leading '$'
  std::string value;  // after its own expansion
};
using SymbolTable = std::vector<SymbolEntry>;

constexpr std::size_t kMaxSymbols = 1999;
constexpr std::size_t kMaxSymbolText = 299;
constexpr std::size_t kMaxPreprocessedLine = 1199;

// Name of the preprocessed copy of a control file: "%s_%d.$$$" with this process's id, a
// name no other run uses (ControlCopyName).
std::string PreprocessedName(const std::string& control_path);
// Removes the copy this process wrote (at exit, for a run that ended before its copy was
// put in place). A copy left by a killed run is removed by the next run of its control file.
void RemoveControlCopy();
// At the end of its run, puts the copy this process wrote in place under the name its
// outputs give it ("NAME_0.$$$", ControlCopyShownName) by an atomic rename, so that the
// name leads to the control file as the run read it; of runs side by side, the copy of
// the one that ends last stays. A WARNING when it cannot be (the copy is then removed).
void PublishControlCopy(DiagnosticLog& log);

// Cuts the comment, replaces the first `count` symbols of the table and removes every
// "//" (nothing is substituted in a line holding "$set"). Throws 17 after its message for
// an undefined symbol or an expanded line longer than the limit.
std::string& SubstituteSymbols(DiagnosticLog& log, std::string& line, long line_number, const SymbolTable& table,
                               std::size_t count);

// Reads the control file, writes the preprocessed copy next to it and returns its name.
// The copy is a new file of this run, locked while the run lasts.
std::string CompileSymbols(DiagnosticLog& log, const std::string& control_path);
