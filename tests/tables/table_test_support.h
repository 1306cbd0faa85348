#pragma once
// Parses table sections from text with a log whose console output the test reads.
#include <memory>
#include <sstream>
#include <string>

#include "tables/parameter_tables.h"
#include "test_support.h"

namespace table_testing {

struct Parsed {
  int code = 0;         // thrown code, 0 on success
  std::string console;  // everything the log echoed
};

class TableFixture {
 public:
  TableFixture() : log_(dir_ / "diag.xml", 4, console_) {}

  // body: the text after the section line.
  template <typename Reader>
  Parsed Run(const std::string& body, Reader reader) {
    console_.str("");
    ControlFile f;
    f.SetText(body);
    Parsed p;
    try {
      reader(log_, f);
    } catch (int code) {
      p.code = code;
    }
    p.console = console_.str();
    return p;
  }
  Parsed Landuse(const std::string& body, std::unique_ptr<LanduseTable>& t) {
    return Run(body, [&](DiagnosticLog& log, ControlFile& f) { t = ReadLanduseSection(log, f, 1); });
  }
  Parsed Soil(const std::string& body, std::unique_ptr<SoilTable>& t) {
    return Run(body, [&](DiagnosticLog& log, ControlFile& f) { t = ReadSoilSection(log, f, 1); });
  }
  Parsed Multilayer(const std::string& body, std::unique_ptr<MultilayerLanduseTable>& t) {
    return Run(body, [&](DiagnosticLog& log, ControlFile& f) { t = ReadMultilayerSection(log, f); });
  }
  DiagnosticLog& log() { return log_; }

 private:
  testing_support::ScratchDir dir_;
  std::ostringstream console_;
  DiagnosticLog log_;
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace table_testing
