/*
 * Reads the land-use, soil and multilayer sections of the control file into rank-ordered tables.
 * The three readers share one pattern: read the count n, store it in entry 0, then take n entries,
 * each starting on a new line and either parsed from that line or first completed to a whole
 * block. The entry types do the parsing, while the readers choose the form and check what spans
 * several entries. Since entries are read in sequence from one file, a failure ends the section
 * through Fatal.
 */
#include "tables/parameter_tables.h"

#include "framework/fatal.h"
#include "tables/table_section.h"

namespace {
// Put into a message where the section ended before the entry or its block was complete.
constexpr const char* kEndOfFile = "(end of the control file)\n";
constexpr const char* kLanduseMethods[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                           "DynamicPhenology_3", "DynamicPhenology_4"};

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
}  // namespace

std::unique_ptr<LanduseTable> ReadLanduseSection(DiagnosticLog& log, ControlFile& file, int variant) {
  TableSection section(log, file, "[landuse_table]", 1199);
  auto table = std::make_unique<LanduseTable>();
  int n = 0;
  std::string line;
  if (!section.ReadCount(n, line))
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", 0, ": some values could not be read", "\n",
          line + "\n");
  table->entries.emplace_back(n);
  for (int k = 1; k <= n; ++k) {
    // The reference holds until the next emplace_back, which may move the vector's storage, so it
    // must not be kept beyond this pass of the loop.
    LanduseEntry& entry = table->entries.emplace_back(k);
    if (!section.NextLine(line))
      Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", k, ": some values could not be read", "\n",
            kEndOfFile);
    const char* method = nullptr;
    for (const char* word : kLanduseMethods) {
      // All three parts must stand on the entry's first line; a method word without "method" or
      // "{" sends the line to the one-line reader.
      if (Contains(line, word) && Contains(line, "method") && Contains(line, "{")) {
        method = word;
        break;
      }
    }
    if (!method) {
      entry.ReadOneLine(log, line, variant);
      continue;
    }
    std::string text = line + "\n";
    // A brace is certain to be in the text here, because the method test above required it; the
    // message can therefore start at it without a check.
    if (!section.CompleteBlock(text))
      Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", k, ": some values could not be read", "\n",
            text.substr(text.find('{')), kEndOfFile);
    entry.ReadBlock(log, text, method);
  }
  // Table-wide reset and write days: those of the first entry that gives one.
  LanduseEntry& head = table->entries[0];
  head.JDVegetationResetForBalance = 1;
  head.JDVegetationWriteForBalance = 365;
  // Walking from the last entry to the first lets the lowest rank write last and so win: if entry
  // 2 gives day 60 and entry 3 day 90, the head takes 90, then 60. Values of 0 or less count as
  // not given, and without any given value 1 and 365 remain.
  for (int k = n; k >= 1; --k) {
    const LanduseEntry& e = table->entries[static_cast<std::size_t>(k)];
    if (e.JDVegetationResetForBalance > 0) head.JDVegetationResetForBalance = e.JDVegetationResetForBalance;
    if (e.JDVegetationWriteForBalance > 0) head.JDVegetationWriteForBalance = e.JDVegetationWriteForBalance;
  }
  return table;
}

std::unique_ptr<SoilTable> ReadSoilSection(DiagnosticLog& log, ControlFile& file, int variant) {
  TableSection section(log, file, "[soil_table]", 1200);
  auto table = std::make_unique<SoilTable>();
  int n = 0;
  std::string line;
  if (!section.ReadCount(n, line))
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", 0, ": some values could not be read\n", line + "\n");
  table->entries.emplace_back(n);
  for (int k = 1; k <= n; ++k) {
    SoilTypeEntry& entry = table->entries.emplace_back(k);
    if (!section.NextLine(line))
      Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", k, ": some values could not be read\n",
            kEndOfFile);
    // One of the three marks is enough here, unlike in the land-use section, so a block with its
    // brace on a later line is still collected. ReadBlock then rejects text without
    // "MultipleHorizons".
    if (Contains(line, "MultipleHorizons") || Contains(line, "method") || Contains(line, "{")) {
      std::string text = line + "\n";
      if (!section.CompleteBlock(text)) {
        const std::size_t brace = text.find('{');
        Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", k, ": some values could not be read\n",
              brace == std::string::npos ? text : text.substr(brace), kEndOfFile);
      }
      entry.ReadBlock(log, text);
    } else {
      entry.ReadOneLine(log, line, variant);
    }
    // Comparing neighbours is enough to make all counts equal. Entry 1 is skipped because entry 0
    // holds the number of entries and not a soil type.
    if (k > 1) {
      const SoilTypeEntry& previous = table->entries[static_cast<std::size_t>(k - 1)];
      if (entry.layer_count != previous.layer_count)
        Fatal(log, ExitCode::kSoilLayers,
              "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type ", entry.code,
              ": ", entry.layer_count, " layers, but soil type ", previous.code, ": ", previous.layer_count,
              " layers)\n\n");
    }
  }
  return table;
}

std::unique_ptr<MultilayerLanduseTable> ReadMultilayerSection(DiagnosticLog& log, ControlFile& file) {
  TableSection section(log, file, "[multilayer_landuse]", 1200);
  auto table = std::make_unique<MultilayerLanduseTable>();
  int n = 0;
  std::string line;
  if (!section.ReadCount(n, line))
    Fatal(log, ExitCode::kMultilayerEntry, "FATAL: multilayer_landuse_table code ", 0,
          ": some parameters could not be read\n", line + "\n");
  table->entries.emplace_back(n);
  for (int k = 1; k <= n; ++k) {
    MultilayerLanduseEntry& entry = table->entries.emplace_back(k);
    if (!section.NextLine(line))
      Fatal(log, ExitCode::kMultilayerEntry, "FATAL: multilayer_landuse_table code ", k,
            ": some parameters could not be read\n", kEndOfFile);
    // A line without a layer list stands for an entry with one empty layer.
    if (Contains(line, "Landuse_Layers")) {
      std::string text = line + "\n";
      if (!section.CompleteBlock(text))
        Fatal(log, ExitCode::kMultilayerEntry, "FATAL: multilayer_landuse_table code ", k,
              ": some parameters could not be read\n", text, kEndOfFile);
      entry.ReadBlock(log, text);
    }
    if (k > 1) {
      const MultilayerLanduseEntry& previous = table->entries[static_cast<std::size_t>(k - 1)];
      // An entry without a layer list keeps its default count of 1 and its rank as code, so it
      // passes only beside entries that also have one layer.
      if (entry.layer_count != previous.layer_count)
        Fatal(log, ExitCode::kMultilayerLayers,
              "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
              "(here: multilayer-landuse type ",
              entry.code, ": ", entry.layer_count, " layers, but multilayer-landuse type ", previous.code, ": ",
              previous.layer_count, " layers)\n\n");
    }
  }
  return table;
}
