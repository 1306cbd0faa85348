#include "setup/symbols.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "framework/open_failure.h"
#include "framework/control_file.h"
#include "framework/fatal.h"
#include "framework/regular_file.h"

namespace {
const char* const kSymbolRule = "\n-----------------------------------------------------------";

bool ContainsNanOrInf(const std::string& v) {
  for (const char* s : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (v.find(s) != std::string::npos) return true;
  return false;
}

bool IsNumber(const std::string& v) {
  if (v.empty()) return false;
  const char* start = v.c_str();
  char* end = nullptr;
  std::strtod(start, &end);
  return end != start && *end == '\0';
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Splits the file into lines (without their line ends); a last line without a line end counts.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadRegularTextFile(path, text)) return false;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(p, nl - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    p = nl + 1;
  }
  return true;
}

[[noreturn]] void RefuseLong(DiagnosticLog& log, const char* what, long line_number, const std::string& text,
                             std::size_t limit) {
  Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, ", what, " at line ", line_number,
        " is longer than ", static_cast<int>(limit), " characters: ", text.substr(0, 80), "...");
}
}  // namespace

std::string PreprocessedName(const std::string& control_path) { return control_path + "_0.$$$"; }

std::string& SubstituteSymbols(DiagnosticLog& log, std::string& line, long line_number, const SymbolTable& table,
                               std::size_t count) {
  std::size_t hash = line.find('#');
  if (hash != std::string::npos && hash > 0) line.erase(hash - 1);
  if (line.find("$set") != std::string::npos) return line;
  // A line of at most 1199 characters holds at most 600 references, and a value never
  // holds a defined reference, unless a value hides one behind "$set" (which is not
  // expanded): then a reference can expand to itself for ever. Bound the substitutions.
  std::size_t substitutions = 0;
  for (;;) {
    std::size_t dollar = line.find('$');
    if (dollar == std::string::npos) break;
    std::size_t end = dollar;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    std::string word = line.substr(dollar, end - dollar);
    std::size_t cut = word.find("//");
    if (cut != std::string::npos) word.erase(cut);
    cut = word.find(';');
    if (cut != std::string::npos) word.erase(cut);
    const SymbolEntry* match = nullptr;
    for (std::size_t i = 0; i < count && i < table.size(); ++i) {
      if (table[i].name == word) {
        match = &table[i];
        break;
      }
    }
    if (!match) {
      Fatal(log, ExitCode::kControlFile, "FATAL: \n-----------------------------------------------------------",
            "\npossible error in control file!\n", "undefined symbol at line ", line_number, ":\n", line,
            "\n\n-----------------------------------------------------------\n");
    }
    if (++substitutions > kMaxPreprocessedLine)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, the symbols at line ", line_number,
            " expand without end (a symbol that contains itself): ", line.substr(0, 80), "...");
    std::size_t at = line.find(match->name);
    line.replace(at, match->name.size(), match->value);
    if (line.size() > kMaxPreprocessedLine + 1)
      RefuseLong(log, "the line after symbol substitution", line_number, line, kMaxPreprocessedLine);
  }
  for (std::size_t p; (p = line.find("//")) != std::string::npos;) line.erase(p, 2);
  return line;
}

std::string CompileSymbols(DiagnosticLog& log, const std::string& control_path) {
  LogEntry(log, "compiling symbols in control file ", control_path);
  const std::string out_name = PreprocessedName(control_path);
  if (out_name.size() > 1200)
    Fatal(log, ExitCode::kControlFile,
          "FATAL: error in control file, name of the preprocessed control file longer than 1200 characters");
  std::vector<std::string> lines;
  if (!ReadLines(control_path, lines))
    Fatal(log, ExitCode::kFileMissing, "FATAL: error opening ", control_path, OpenFailureText(control_path));

  // First pass: the definitions.
  SymbolTable table;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const long number = static_cast<long>(i + 1);
    if ((!line.empty() && line[0] == '#') || line.find("$set") == std::string::npos) continue;
    std::vector<std::string> w = Words(line);
    if (w.size() < 4)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, symbol definition at line ", number,
            " must read '$set $name = value': ", line);
    if (w[0].size() > 99 || w[2].size() > 99) RefuseLong(log, "a word of the symbol definition", number, line, 99);
    if (w[1].size() > kMaxSymbolText) RefuseLong(log, "the symbol name", number, w[1], kMaxSymbolText);
    if (table.size() >= kMaxSymbols)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, more than 1999 symbol definitions (line ",
            number, ")");
    SymbolEntry entry{w[1], w[3]};
    const std::size_t earlier = table.size();
    SubstituteSymbols(log, entry.value, number, table, earlier);
    if (entry.value.size() > kMaxSymbolText) RefuseLong(log, "the symbol value", number, entry.value, kMaxSymbolText);
    if (!ContainsNanOrInf(entry.value) && !IsNumber(entry.value)) {
      for (std::size_t k = 0; k < earlier; ++k) {
        if (table[k].value != entry.value) continue;
        LogEntry(log, "INFO: \n------------------------ WARNING --------------------------",
                 "\npossible error in control file!\n", "content of symbol ", table[k].name, " is the same as symbol ",
                 entry.name, ", \n (which is: ", entry.value, ").\n", "this may lead to collusions!",
                 kSymbolRule + std::string("\n"));
      }
    }
    table.push_back(std::move(entry));
  }

  // Second pass: the copy.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(OpenOutputFile(out_name, OutputMode::kTruncate), &std::fclose);
  if (!out) Fatal(log, ExitCode::kFileMissing, "FATAL: error opening ", out_name, OutputRefusal());
  std::string text;
  std::vector<long> source_lines;  // the control file's line of every line of the copy
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const long number = static_cast<long>(i + 1);
    std::string line = " " + lines[i];
    SubstituteSymbols(log, line, number, table, table.size());
    // A comment in the first column cuts the leading blank too and leaves nothing to
    // write; any other line keeps at least that blank ('5#x' becomes an empty line).
    if (line.empty()) continue;
    line.erase(0, 1);
    if (line.size() > kMaxPreprocessedLine) RefuseLong(log, "the line", number, line, kMaxPreprocessedLine);
    if (!line.empty() && line[0] == '$') continue;  // definitions in the first column
    text += line;
    text += '\n';
    source_lines.push_back(number);
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  if (std::fclose(out.release()) != 0 || !written)
    Fatal(log, ExitCode::kControlFileClose, "FATAL: error closing ", out_name);
  RecordControlCopy(out_name, control_path, std::move(source_lines));
  return out_name;
}
