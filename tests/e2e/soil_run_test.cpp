// The soil and infiltration models through the real binary on a 2 x 3 basin of three
// subbasins, with the precipitation given as a grid (one step without interpolators).
#include <gtest/gtest.h>

#include "soil_basin.h"

using namespace testing_support;
using namespace soil_basin;

namespace {

// A run of the control text with `from` replaced by `to`: its exit code and a part of its output.
struct Outcome {
  const char* what;
  const char* from;
  const char* to;
  int code;
  const char* message;
};
void ExpectOutcome(const ScratchDir& dir, const std::string& control, const Outcome& c) {
  const RunResult r = RunBasin(dir, Replace(control, c.from, c.to));
  EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
  EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
}

// The grids converted in place at set-up, as the standard-grid output writes them; the
// flow-time distribution in "modell.log"; runoff statistics per subbasin.
TEST(SoilRun, ConversionsFlowTimesAndRunoffFiles) {
  ScratchDir dir("quilm_soilrun");
  const RunResult r = RunBasin(dir, WriteBasin(dir));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // (lambda - mean of the subbasin) * 50 mm; travel times in steps of 1440 minutes;
  // conductivity in mm per step.
  EXPECT_EQ(ReadText(dir / "topo_out.asc"), kOutHead + "-50\t50\t-50\n50\t150\t-150\n");
  EXPECT_EQ(ReadText(dir / "ft_out.asc"), kOutHead + "1\t1\t1\n2\t1\t3\n");
  EXPECT_EQ(ReadText(dir / "k_out.asc"), kOutHead + "864\t864\t864\n864\t864\t864\n");
  EXPECT_EQ(ReadText(dir / "modell.log"),
            "Fliesszeitverteilung:\nTG\t   1\t(  1\tZonen):\t1.000\nTG\t   2\t(  2\tZonen):\t0.500\t0.500\n"
            "TG\t   3\t(  3\tZonen):\t0.500\t0.000\t0.500\n");
  const std::string qg = ReadText(dir / "qg.stat");
  EXPECT_TRUE(Has(qg,
                  "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average\n"
                  "soil_model_submodel:gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)\n"))
      << qg;
  EXPECT_TRUE(Has(qg, "\n-9999\t-9999\t-9999\t-9999\t")) << qg;
  // The 60 mm cell overflows its soil; the others keep their input in the soil and SUZ.
  const std::string qd = ReadText(dir / "qd.asc");
  EXPECT_TRUE(Has(qd, kOutHead + "0\t0\t0\n0\t0\t")) << qd;
  EXPECT_TRUE(fs::exists(dir / "sd.stat"));
  EXPECT_FALSE(fs::exists(dir / "qbb.stat"));  // method 1 has no delayed base flow
}

// Set-up failures: the code and the words of the message.
TEST(SoilRun, SetUpFailures) {
  const Outcome cases[] = {
      {"m of 0", "0.05 0.05 m", "0.05 0 m", 1, "recession parameter m for subbasin 3 is negative! (0)"},
      {"a code that is no subbasin", "1 3 codes", "1 7 codes", 10, "error! there is no code 7 (from "},
      {"no topographic index", "topo.asc topographic_faktor", "topo.asc topo_index", 33,
       "topographic_faktor not found in memory"},
      {"a statcode that is no number", "qd.stat 2001", "qd.stat x", 17, "Name des QDstatfiles fuer soil_model"},
      {"infiltration without the soil model", "[soil_model]\n1\n", "[soil_model]\n0\n", 47,
       "Das Infiltrationsmodell kann nur ausgefuehrt werden"},
  };
  for (const Outcome& c : cases) {
    ScratchDir dir("quilm_soilfail");
    ExpectOutcome(dir, WriteBasin(dir, "1\n1440\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0\n"), c);
  }
  // A subbasin cell without a travel time names the grid, the row and the column.
  ScratchDir dir("quilm_soilft");
  const std::string control = WriteBasin(dir);
  WriteText(dir / "ft.asc", soil_basin::kHead + "0 3600 86400\n86401 -9999 200000\n");
  const RunResult r = RunBasin(dir, control);
  EXPECT_EQ(r.exit_code, 62) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "the flow travel time grid flow_times has no valid travel time (-9999) in row 2, "
                  "column 2 of subbasin 3!"))
      << r.output;
}

// Infiltration excess: W = 1 computes and writes it (input far above a conductivity of
// 1e-8 m/s); W = 2 creates the grids and the statistic but computes and writes nothing;
// W = 0 creates nothing.
TEST(SoilRun, InfiltrationExcess) {
  struct Case {
    const char* section;
    bool statistic;
    bool excess;
  } cases[] = {
      {"1\n1440\ninfex.asc\n1\ninfex.stat 2001\nsat.asc\n1\n0\n", true, true},
      {"2\n1440\ninfex.asc\n1\ninfex.stat 2001\nsat.asc\n1\n0\n", true, false},
      {"0\n", false, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir("quilm_infilt");
    std::string control = WriteBasin(dir, c.section);
    WriteText(dir / "k.asc", soil_basin::kHead + "1e-8 1e-8 1e-8\n1e-8 1e-8 1e-8\n");
    const RunResult r = RunBasin(dir, control);
    ASSERT_EQ(r.exit_code, 0) << c.section << r.output;
    EXPECT_EQ(fs::exists(dir / "infex.stat"), c.statistic) << c.section;
    EXPECT_EQ(fs::exists(dir / "infex.asc"), c.excess) << c.section;
    if (!c.excess) continue;
    // Fillable pores (1 - 0) 0.1 + (1 - 0.5) 250 mm 0.001 / 1 m = 0.225, S = 0.225 x 300 mm,
    // K = 0.864 mm per day: 10 mm pond after 0.638 of the day and 0.6269 mm run off;
    // 60 mm pond after 0.0164 of it and 48.77 mm run off. The cell of deficit -25 mm has
    // no drainable pores free (0.125): 10 mm pond after 0.355 and 2.2078 mm run off. The
    // excess is direct flow.
    const std::vector<double> excess = meteo_basin::AsciiValues(dir / "infex.asc");
    const std::vector<double> direct = meteo_basin::AsciiValues(dir / "qd.asc");
    ASSERT_EQ(excess.size(), 6u);
    ASSERT_EQ(direct.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(excess[k], k == 5 ? 48.7717 : k == 4 ? 2.20779 : 0.626883, 1e-4) << k;
      EXPECT_GE(direct[k], excess[k] - 1e-4) << k;
    }
    EXPECT_EQ(ReadText(dir / "sat.asc"), kOutHead + "1\t1\t1\n1\t1\t1\n");
    EXPECT_TRUE(Has(r.output, "infiltration_model -9999.-9999.-9999 -9999. h")) << r.output;
  }
}

// Three days with infiltration excess, once with the excess, the marker and the statistic
// written and once with none of them: the soil model's files are the same bytes. (With
// nothing of the infiltration written, the soil pass infiltrates each cell itself.)
TEST(SoilRun, InfiltrationGivesTheSameSoilWhateverItWrites) {
  const char* sections[] = {"1\n1440\ninfex.asc\n1\ninfex.stat 2001\nsat.asc\n1\n0\n",
                            "1\n1440\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0\n"};
  const char* files[] = {"qd.asc", "sd.asc", "qd.stat", "qi.stat", "qg.stat", "sb.stat", "suz.stat", "sd.stat"};
  std::vector<std::string> first;
  for (const char* section : sections) {
    ScratchDir dir("quilm_infsame");
    const std::string control = WriteBasin(dir, section, {10, 0, 30});
    WriteText(dir / "k.asc", soil_basin::kHead + "1e-8 1e-8 1e-7\n1e-8 1e-6 1e-8\n");
    const RunResult r = RunBasin(dir, control);
    ASSERT_EQ(r.exit_code, 0) << section << r.output;
    std::vector<std::string> texts;
    for (const char* f : files) texts.push_back(ReadText(dir / f));
    if (first.empty()) {
      first = texts;
      const std::vector<double> excess = meteo_basin::AsciiValues(dir / "infex.asc");
      ASSERT_EQ(excess.size(), 6u);
      EXPECT_GT(excess[0], 0.1);  // the case has excess to pass on
      continue;
    }
    for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(texts[k], first[k]) << files[k];
  }
}

// A different infiltration interval is a control-file error naming both modules.
TEST(SoilRun, InfiltrationIntervalMustBeTheSoilModels) {
  ScratchDir dir("quilm_infint");
  const RunResult r = RunBasin(dir, WriteBasin(dir, "1\n60\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0\n"));
  EXPECT_EQ(r.exit_code, 17) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "Intervall fuer infiltration_model (60.000000 minutes) differs from the time interval "
                  "for soil_model (1440.000000 minutes); infiltration_model and soil_model: not found!"))
      << r.output;
}

// The storage-content section written at the end of a run, and warm starts from it: the
// section alone (read parameter 2) and with the six state grids (read parameter 1).
TEST(SoilRun, StorageContentAndWarmStarts) {
  ScratchDir dir("quilm_soilstore");
  std::string control = WriteBasin(dir);
  // Every state grid written in every step, so that a warm start can read it.
  for (const std::string grid : {"suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"})
    control = Replace(control, grid + "\n0\n", grid + "\n1\n");
  RunResult r = RunBasin(dir, control);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string stored = ReadText(dir / "storage.txt");
  EXPECT_TRUE(Has(stored,
                  "[soil_model]\n3 (number of subasins)\n1\t2\t3\t(code)\n50\t50\t50\t(m:\trecession constant)\n"
                  "9.9999999999999995e-08\t9.9999999999999995e-08\t9.9999999999999995e-08\t(Tkorr:\ttransmissivity "
                  "scaling for saturated zone)\n"))
      << stored;
  EXPECT_TRUE(
      Has(stored,
          "0.61878339180614084\t0.61878339180614084\t0.61878339180614084\t(k_ELS_QI:\trecession constant interflow)\n"))
      << stored;
  EXPECT_TRUE(Has(stored, "3 3 (zone 3 and maxzeit)\n")) << stored;
  EXPECT_TRUE(Has(stored, "1 0 2 0 1 (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n")) << stored;

  // Every warm start reads the section; the failing ones read it alone.
  const std::string warm = Replace(control, "0 read storage", "2 read storage");
  const Outcome cases[] = {
      {"the section alone", "", "", 0, ""},
      {"with the state grids", "2 read storage", "1 read storage", 0, "reading sd.asc"},
      // Told in the units of the control file: m in m, a recession constant in h.
      {"a changed m", "0.05 0.05 m", "0.05 0.06 m", 71,
       "error in storage file content reading m:\nvalue in actual control is:   0.06 m\nbut value in storage file "
       "is: 0.05 m"},
      {"a changed interflow recession constant", "50 50 k_QI", "50 40 k_QI", 71,
       "error in storage file content reading k_ELS_QI:\nvalue in actual control is:   40 h\nbut value in storage "
       "file is: 50 h"},
      {"no storage file", "storage.txt", "missing.txt", 64, "error opening storage content file missing.txt"},
  };
  for (const Outcome& c : cases) ExpectOutcome(dir, warm, c);

  // A state kept by a run of other steps is refused before any value is compared.
  WriteText(dir / ".quilmrun_state_end",
            "quilmrun state end\nlast step 2003 12 31 24 (year month day hour)\nstep 60 minutes\n");
  ExpectOutcome(dir, warm,
                {"a state of hourly steps", "", "", 71,
                 "error in storage file content: the state of storage.txt was left by a run in steps of 60 minutes "
                 "(as kept in its end date file .quilmrun_state_end), but this run's steps are of 1 day (1440 "
                 "minutes)"});
}

}  // namespace

// The soil model's log on a device that takes nothing: the run goes on and says so.
TEST(SoilRun, ALogThatCannotBeWrittenIsWarned) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir("quilm_soillog");
  const std::string control = WriteBasin(dir);
  fs::create_symlink("/dev/full", dir / "modell.log");
  const RunResult r = RunBasin(dir, control);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(CountInMessages(r.output,
                            "in soil model: modell.log could not be written (is its device full?): the flow "
                            "travel time distribution of the subbasins is not in it"),
            1)
      << r.output;
  EXPECT_TRUE(Has(ReadText(dir / "Quilm_Diag.xml"),
                  "<line level=\"2\" description= \"in soil model: modell.log could not be written"));
}
