#pragma once
// The text of an [evapotranspiration] section for the tests, with the values a test
// changes as fields (statistics codes 0: no statistics files).
#include <string>

struct SectionValues {
  int method = 2;
  int minutes = 1440;
  std::string pec = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2";
  std::string fh = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5";
  std::string etp = "etp.asc\n0\netp.txt 0";
  std::string a = "0.25 0.5 0.25 0";
  std::string cs = "0.072 -0.808 1.749 -0.239";
  std::string tau = "0.7 0.05";
  std::string scale = "5000";
  std::string amplitude = "6 6 6 6 6 6 6 6 6 6 6 6";
  std::string day_share = "0.6 0.0";
};

inline std::string Section(const SectionValues& v) {
  return "[evapotranspiration]\n1\n" + std::to_string(v.minutes) + "\n" + std::to_string(v.method) + "  # method\n" +
         v.pec + "\n" + v.fh + "\n1.0   # fk\n" + v.etp +
         "\netr.asc\n0\netr.txt 0\nevap.asc\n0\nevap.txt 0\nevar.asc\n0\nevar.txt 0\nsnowev.asc\n0\nsnowev.txt 0\n"
         "eip.asc\n0\neip.txt 0\nrgex.txt 0\n" +
         v.a + "   # a0..a3\n" + v.cs + "   # CS\n" + v.tau + "   # tau\n" + v.scale + "   # scale\n" + v.amplitude +
         "\n" + v.day_share + "\n";
}
