// The routing model fed with hand-made subbasin runoff: a pulse through a channel, steady
// flow, a tributary network in any file order with its mass balance, the efficiency
// table, the observed-discharge file and the set-up refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "routing/abfluss.h"
#include "submodel_harness.h"

using namespace testing_support;

namespace {

// One row of cells, subbasin codes 1..n from left to right (1 km2 each).
struct RoutingRun {
  std::unique_ptr<SubModelHarness> h;
  std::unique_ptr<abflussmodellklasse> model;
  SubbasinRunoff runoff;
  std::string old_cwd;
  int code = 0;

  // descriptions: the block after the time-offset line; observed: pairs "code column".
  RoutingRun(int subbasins, const std::string& descriptions, const std::string& observed_pairs = "", int K = 1,
             double dt = 1440, const std::string& table = "1 1000 10", int unit = 0, int control = 1,
             const std::string& observed_rows = "") {
    int pairs = 0;
    for (char c : observed_pairs)
      if (c == '\n') ++pairs;
    const std::string text = "[output_interval]\n1\n0\n" + std::to_string(unit) + "\n0\n\n[routing_model]\n" +
                             std::to_string(control) + "\n" + std::to_string(static_cast<int>(dt)) + "\n" + table +
                             " " + std::to_string(K) + "\nqstat.txt 2001\nobs.txt\n" + std::to_string(pairs) + "\n" +
                             observed_pairs + "0\n" + descriptions + "\n\n";
    h = std::make_unique<SubModelHarness>(1, subbasins, text);
    if (!observed_rows.empty()) WriteText(h->Path("obs.txt"), "YY MM DD HH Q\n" + observed_rows);
    for (int c = 1; c <= subbasins; ++c) h->Zones()[1][c] = c;
    h->Finish();
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    // The water level-discharge tables are written into the working directory.
    if (chdir(h->Path("").c_str()) != 0) ADD_FAILURE() << "no scratch folder";
    runoff.assign(1, std::vector<double>(static_cast<std::size_t>(subbasins) + 1, 0.0));
    SubModelParams p = h->Params("routing_model");
    p.stop = h->settings.start;
    code = h->Construct(model, h->log(), h->statistics(), 200, p);
  }
  ~RoutingRun() {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
  }
  int Init() {
    try {
      model->SetDischargeSource(&runoff);
      model->InitRouting();
      return 0;
    } catch (int c) {
      return c;
    }
  }
  void Step(int day) { model->RunTimeStep(StepDate{24, day, 1, 2004}); }
  double Outlet(int index) const { return model->Flows().current[static_cast<std::size_t>(index)]; }
  int Finish() {
    model->SetInitialised(1);
    model->DeleteModule();
    return 0;
  }
};

// Deep and wide enough to keep every discharge in the main channel.
std::string Channel(double k, double length) {
  return " (k=" + std::to_string(k) + ", kf=" + std::to_string(k) +
         ", Bm=10, Bf=100, Dm=10, Mm=30, Mf=10, I=0.0004, L=" + std::to_string(length) + ", A=1)";
}

// A pulse of 10 mm from subbasin 2 travels two of the four sub-intervals of a day
// (travel time 12..18 h at every level, one sub-channel) and is retained with a storage
// constant of 2 h: the outlet (half the basin each) sees the translated series
// 0,0,10,10 | 10,10,0,0, each sub-interval's storage taking its inflow evenly over the
// day's 24 hours with c = exp(-1/2) an hour. A storage holding p at the end of the day
// before gives out w + (p - w) g with g the mean of c, c^2, .., c^24, and ends the day at
// w + (p - w) C, C = c^24 = exp(-12).
TEST(RoutingModel, PulseArrivesWithDelayAndRetention) {
  RoutingRun run(2, "TG 1 (AE=2, AF=1)\nOL 2" + Channel(2, 6300), "", 4, 1440, "100 101 1");
  ASSERT_EQ(run.code, 0) << run.h->Log();
  ASSERT_EQ(run.Init(), 0) << run.h->Log();
  const routingclass::Channel& ch = run.model->Descriptions()[0]->Channels()[1];
  ASSERT_EQ(ch.table.subchannels, 1);
  ASSERT_EQ(ch.table.rows[1].delay, 2);
  ASSERT_EQ(ch.table.rows[2].delay, 2);
  const double c = std::exp(-0.5), C = std::exp(-12.0);
  double g = 0, power = 1;
  for (int h = 1; h <= 24; ++h) g += (power *= c) / 24;
  const double expected[5] = {2.5 * (1 - g), 2.5 * ((1 - g) + (1 - C) * g), 2.5 * (1 - C) * g * (1 + C),
                              2.5 * (1 - C) * g * (1 + C) * C, 2.5 * (1 - C) * g * (1 + C) * C * C};
  for (int day = 1; day <= 5; ++day) {
    run.runoff[0][2] = day == 1 ? 10 : 0;
    run.Step(day);
    EXPECT_NEAR(run.Outlet(1), expected[day - 1], 1e-12) << "day " << day;
  }
}

// The cold-start channel water: the channels start full at the first step's runoff, and
// what the outlet gives out once the runoff stops is the water they held. For a short
// channel (no translation, one sub-channel at both step lengths) of storage constant k
// hours, that is c / (1 - c) hours of its inflow (c = exp(-1/k)) in daily as in hourly
// steps, half of it at the outlet of the two subbasins. (Per step, the daily channel
// held k days of discharge: 1.8, 4.4, 9.9 and 20.4 mm for k = 1, 2, 4 and 8 on one
// catchment.)
TEST(RoutingModel, ColdStartChannelWaterIsHoursOfDischargeAtEveryStepLength) {
  const double q = 0.5;  // mm an hour from subbasin 2
  for (const double k : {1.0, 2.0, 4.0, 8.0}) {
    double released[2] = {};
    const double dts[2] = {60, 1440};
    for (int i = 0; i < 2; ++i) {
      RoutingRun run(2, "TG 1 (AE=2, AF=1)\nOL 2" + Channel(k, 300), "", 1, dts[i], "100 101 1");
      ASSERT_EQ(run.code, 0) << run.h->Log();
      run.runoff[0][2] = q * dts[i] / 60;
      ASSERT_EQ(run.Init(), 0) << run.h->Log();
      const routingclass::Channel& ch = run.model->Descriptions()[0]->Channels()[1];
      ASSERT_EQ(ch.table.subchannels, 1);
      ASSERT_EQ(ch.table.max_delay, 0);
      run.model->RunTimeStep(StepDate{1, 1, 1, 2004});
      EXPECT_NEAR(run.Outlet(1), q * dts[i] / 60 / 2, 1e-12) << "steady, dt " << dts[i];
      run.runoff[0][2] = 0;
      for (int step = 1; step * dts[i] <= 20 * 1440; ++step) {
        const int hours = static_cast<int>(step * dts[i] / 60);
        run.model->RunTimeStep(StepDate{1 + hours % 24, 1 + hours / 24 % 28, 1 + hours / 24 / 28, 2004});
        released[i] += run.Outlet(1);
      }
    }
    const double c = std::exp(-1 / k);
    EXPECT_NEAR(released[0], q * c / (1 - c) / 2, 1e-9) << "hourly, k " << k;
    EXPECT_NEAR(released[1], released[0], 1e-9) << "daily, k " << k;
  }
}

// The example's main channel, 40 km long (travel times 6-31 h): two sub-channels in daily
// and 26 in hourly steps of four sub-intervals. Its storage constants are the whole
// channel's: under a steady inflow of 0.05 mm an hour (travel time 12.8 h) the water it
// gives out once the inflow stops, in hours of its steady outflow, is the travel time
// plus k = 8 h within 10 % at both step lengths, and a day's pulse on a low base flow
// leaves with its centroid lagged alike within half a day; the table file prints k and
// kf as given. (Each sub-channel receding with the channel's k, the pulse lagged 255 h
// in hourly against 29 h in daily steps.)
TEST(RoutingModel, AChannelHoldsItsHoursWhateverItsSubChannelCount) {
  const std::string network =
      "TG 1 (AE=2, AF=1)\nOL 2 (k=8, kf=20, Bm=20, Bf=200, Dm=2, Mm=30, Mf=15, I=0.001, L=40000, A=1715.25)";
  const double dts[2] = {1440, 60};
  const double subchannels[2] = {2, 26};
  double lag[2] = {};
  for (int i = 0; i < 2; ++i) {
    const double dt = dts[i];
    int hours = 0;
    const auto step = [&](RoutingRun& run) {
      run.model->RunTimeStep(StepDate{1 + hours % 24, 1 + hours / 24 % 28, 1 + hours / 24 / 28, 2004});
      hours += static_cast<int>(dt / 60);
    };
    {
      RoutingRun run(2, network, "", 4, dt, "1 2000 20");
      ASSERT_EQ(run.code, 0) << run.h->Log();
      const double q = 0.05 * dt / 60;  // mm per step
      run.runoff[0][2] = q;
      ASSERT_EQ(run.Init(), 0) << run.h->Log();
      const routingclass::Channel& ch = run.model->Descriptions()[0]->Channels()[1];
      ASSERT_EQ(ch.table.subchannels, subchannels[i]) << "dt " << dt;
      // The table file prints the channel's constants as given, whatever its sub-channels.
      EXPECT_TRUE(Has(ReadText(run.h->Path("wq_table.002")),
                      "storage constant mean channel [h] :    8.00\nstorage constant flood plain [h]  :   20.00\n"))
          << "dt " << dt;
      const double travel = ch.table.rows[static_cast<std::size_t>(DischargeLevel(ch.table, dt, q))].travel;
      ASSERT_NEAR(travel, 12.8, 0.05);
      for (int s = 0; s * dt < 10 * 1440; ++s) step(run);
      const double steady = run.Outlet(1);
      ASSERT_NEAR(steady, q / 2, 1e-9 * q) << "dt " << dt;
      run.runoff[0][2] = 0;
      double held = 0;
      for (int s = 0; s * dt < 40 * 1440; ++s) {
        step(run);
        held += run.Outlet(1);
      }
      EXPECT_NEAR(held / steady * dt / 60, travel + 8, 0.1 * (travel + 8)) << "dt " << dt;
    }
    RoutingRun run(2, network, "", 4, dt, "1 2000 20");
    const double base = 0.02 * dt / 60;
    run.runoff[0][2] = base;
    ASSERT_EQ(run.Init(), 0) << run.h->Log();
    hours = 0;
    double out = 0, out_time = 0, in = 0, in_time = 0;
    for (int s = 0; s * dt < 30 * 1440; ++s) {
      const double middle = hours + dt / 120;                                // of the step [h]
      const double pulse = hours >= 48 && hours < 72 ? 1.0 * dt / 60 : 0.0;  // 1 mm an hour on day 3
      run.runoff[0][2] = base + pulse;
      step(run);
      const double o = run.Outlet(1) - base / 2;
      out += o;
      out_time += o * middle;
      in += pulse / 2;
      in_time += pulse / 2 * middle;
    }
    ASSERT_NEAR(out, in, 0.01 * in) << "dt " << dt;
    lag[i] = out_time / out - in_time / in;
  }
  EXPECT_GT(lag[0], 0);
  EXPECT_NEAR(lag[1], lag[0], 12) << "daily " << lag[0] << " h, hourly " << lag[1] << " h";
}

// Steady runoff of 2 mm everywhere: after the set-up's initial runs every sub-interval
// of the outlet carries 2 mm, also through a channel with a flood plain.
TEST(RoutingModel, SteadyInflowUnchanged) {
  RoutingRun run(2, "TG 1 (AE=2, AF=1)\nOL 2 (k=3, kf=9, Bm=2, Bf=50, Dm=0.2, Mm=30, Mf=10, I=0.001, L=90000, A=1)", "",
                 3, 60, "1 10000 20");
  ASSERT_EQ(run.code, 0) << run.h->Log();
  run.runoff[0][1] = run.runoff[0][2] = 2;
  ASSERT_EQ(run.Init(), 0) << run.h->Log();
  for (int step = 1; step <= 6; ++step) {
    run.model->RunTimeStep(StepDate{step, 1, 1, 2004});
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(run.model->Flows().per_interval[k][1], 2.0, 1e-9) << step;
  }
}

// Subbasins 3 and 4 join in a SUMTRIB channel into 2, 2 flows into 1. Whatever the order
// of the descriptions, the outlet series is the same, and from empty to empty the water
// leaving the outlet equals the runoff that entered.
TEST(RoutingModel, NetworkInAnyOrderKeepsItsWater) {
  const std::string d1 = "TG 1 (AE=4, AF=1)\nOL 2" + Channel(5, 300);
  const std::string d2 = "TG 2 (AE=3, AF=1)\nSUMTRIB 3&4" + Channel(3, 300);
  std::vector<std::vector<double>> series;
  for (const std::string& block : {d1 + "\n" + d2, d2 + "\n" + d1}) {
    RoutingRun run(4, block);
    ASSERT_EQ(run.code, 0) << run.h->Log();
    ASSERT_EQ(run.Init(), 0) << run.h->Log();
    double in = 0, out = 0;
    std::vector<double> outlet;
    for (int day = 1; day <= 120; ++day) {
      for (int i = 1; i <= 4; ++i) run.runoff[0][i] = day <= 3 ? 1.0 * i + day : 0.0;
      for (int i = 1; i <= 4; ++i) in += run.runoff[0][i] * 0.25;  // mm over the whole basin
      run.model->RunTimeStep(StepDate{24, 1 + (day - 1) % 28, 1 + (day - 1) / 28, 2004});
      out += run.Outlet(1) * run.model->Areas().rel[1];  // the outlet's catchment: the basin
      outlet.push_back(run.Outlet(1));
    }
    EXPECT_NEAR(run.model->Areas().rel[1], 1.0, 1e-12);
    EXPECT_NEAR(out, in, 1e-9 * in);
    series.push_back(outlet);
  }
  EXPECT_EQ(series[0], series[1]);
}

// One subbasin without description: its routed value is its own runoff. Simulated
// 1,2,3,4,5 against observed 1,2,2,4,4: lag 0 has 5 pairs, sum of differences 2, of
// squares 2, observed sum 13 and squares 41, so the error variance 0.5 and the observed
// variance 1.8 give R-square 1 - 0.5/1.8 = 0.7222 and the coefficient 1 - 0.3/1.8 =
// 0.8333; lag -10 has no pair: -9999.
TEST(RoutingModel, EfficiencyTableByHand) {
  RoutingRun run(1, "", "1 1\n");
  WriteText(run.h->Path("obs.txt"),
            "YY MM DD HH Q\n2004 1 1 24 1\n2004 1 2 24 2\n2004 1 3 24 2\n2004 1 4 24 4\n"
            "2004 1 5 24 4\n");
  run.model.reset();
  SubModelParams p = run.h->Params("routing_model");
  p.stop = run.h->settings.start;
  ASSERT_EQ(run.h->Construct(run.model, run.h->log(), run.h->statistics(), 200, p), 0) << run.h->Log();
  ASSERT_EQ(run.Init(), 0) << run.h->Log();
  for (int day = 1; day <= 5; ++day) {
    run.runoff[0][1] = day;
    run.Step(day);
  }
  const auto& lag0 = run.model->LinearSums()[10][1];
  EXPECT_EQ(lag0.c, 5);
  EXPECT_EQ(lag0.s, 2);
  EXPECT_EQ(lag0.q, 2);
  EXPECT_EQ(lag0.o, 13);
  EXPECT_EQ(lag0.p, 41);
  EXPECT_EQ(run.model->LinearSums()[11][1].c, 4);  // observed one day later: 4 pairs
  run.Finish();
  const std::string stat = ReadText(run.h->Path("qstat.txt"));
  EXPECT_TRUE(Has(stat, "LIN. R-SQUARE\t0\t0.7222\n")) << stat;
  EXPECT_TRUE(Has(stat, "COEFF.VAR.LIN\t0\t0.8333\n")) << stat;
  EXPECT_TRUE(Has(stat, "lin. R-square\t-10\t-9999.0000\n")) << stat;
  EXPECT_TRUE(Has(stat, "2004\t 1\t 3\t24\t3.00000")) << stat;
}

// Observed rows are matched by date: a gap is a missing observation with a warning, a
// repeated or earlier date is refused with the file's line.
TEST(RoutingModel, ObservedFileRows) {
  struct Case {
    std::string rows;
    int code;
    const char* message;
  } cases[] = {
      {"2004 1 1 24 1\n2004 1 3 24 3\n2004 1 4 24 4\n", 0,
       "obs.txt has no row for 2.1.2004 24h: a missing observation"},
      {"2004 1 1 24 1\n2004 1 2 24 2\n2004 1 2 24 3\n", 87, "obs.txt, line 4: the date 2.1.2004 24h repeats"},
      {"2004 1 2 24 1\n2004 1 1 24 2\n", 87, "line 3: the date 1.1.2004 24h comes before"},
      {"2004 1 1 24 not-a-number\n", 203, "error analysing or reading obs.txt at row 1 or before"},
      {"2003 1 1 24 1\n", 0, "actual date 2.1.2004 24h not found (end of discharge file at 1.1.2003, 24h)"},
      {"2004 1 3 24 3\n2004 1 4 24 4\n", 0,
       "obs.txt begins only at 3.1.2004 24h, after the start of the run: no observations before"},
  };
  for (const Case& c : cases) {
    RoutingRun run(1, "", "1 1\n");
    WriteText(run.h->Path("obs.txt"), "YY MM DD HH Q\n" + c.rows);
    run.model.reset();
    SubModelParams p = run.h->Params("routing_model");
    p.stop = run.h->settings.start;
    int code = run.h->Construct(run.model, run.h->log(), run.h->statistics(), 200, p);
    if (code == 0) code = run.Init();
    for (int day = 1; day <= 3 && code == 0; ++day) {
      try {
        run.Step(day);
      } catch (int e) {
        code = e;
      }
    }
    EXPECT_EQ(code, c.code) << c.rows;
    const std::string log = run.h->Log();
    EXPECT_TRUE(Has(log, c.message)) << log;
    EXPECT_EQ(log.find(c.message), log.rfind(c.message)) << "reported once: " << log;
  }
}

// A malformed row met when the reader refills its buffer (1000000 bytes: 41666 rows of
// one value) stops the run with the file's line; no stale rows are compared.
TEST(RoutingModel, ObservedReadErrorAtARefill) {
  std::string rows;
  for (int d = 1; d <= 42000; ++d) rows += "1000 1 " + std::to_string(d) + " 24 " + (d == 41700 ? "x" : "1.5") + "\n";
  RoutingRun run(1, "", "1 1\n", 1, 1440, "1 1000 10", 0, 1, rows);
  EXPECT_EQ(run.code, 88);
  EXPECT_TRUE(Has(run.h->Log(), "error reading obs.txt at line 41701")) << run.h->Log();
}

TEST(RoutingModel, SetUpRefusals) {
  const std::string ten = Channel(2, 300);
  struct Case {
    std::string descriptions;
    std::string table;
    int constructor_code, init_code;
    const char* message;
  } cases[] = {
      {"", "0 1000 10", 84, 0, "minimum specific discharge 0"},  // refused with or without channels
      {"TG 1 (AE=2, AF=1)\nOL 2" + ten, "1 1000 10 0", 84, 0, "number of time sub-intervals 0"},
      {"TG 1 (AE=2, AF=1)\nOL 2" + ten, "10 10 10", 84, 0, "greater than the minimum"},
      {"TG 1 (AE=2, AF=1)\nOL 2" + ten, "1 1000 0", 84, 0, "number of discharge intervals"},
      {"TG 1 (AE=2, AF=1)\nOL 2" + Channel(2, 1e12), "1 1000 10", 85, 0, "would need more than"},
      {"TG 1 (AE=2, AF=1)\nZL 1 mode= intern" + ten, "1 1000 10", 0, 302,
       "Internal Inflow ZL 1 has no conenction to an internal abstraction"},
      {"TG 1 (AE=2, AF=1)\nAL 1 (mode=intern 0 1 5 mm)", "1 1000 10", 0, 303,
       "Internal abstraction AL 1 is not connected to any internal inflow"},
      {"TG 1 (AE=2, AF=1)\nZL 1 mode= intern" + ten + "\nAL 1 (mode=intern 0 1 5 mm)", "1 1000 10", 0, 301,
       "are both defined for the same routing-subbasin TG 1"},
      {"TG 1 (AE=1, AF=1)\nZL 1 mode= intern" + ten +
           "\nTG 2 (AE=1, AF=1) AL 1 (mode=intern 0 1 5 mm)\nTG 3 "
           "(AE=1, AF=1) AL 1 (mode=intern 0 1 5 mm)",
       "1 1000 10", 0, 300, "Inflow 1 is already connected to an internal abstraction"},
      {"TG 1 (AE=1, AF=1)\nAL 3 (mode=intern_with_rule)", "1 1000 10", 34, 0,
       "section [abstraction_rule_abstraction_3] not found in control file"},
      {"TG 1 (AE=1, AF=1)\nSP 4 (lake)", "1 1000 10", 35, 0, "for reservoir 4: no \"file =\" found!"},
  };
  {
    RoutingRun run(3, "", "40000 1\n");
    EXPECT_EQ(run.code, 86);
    EXPECT_TRUE(Has(run.h->Log(), "the subbasin code 40000 of column descriptor 1 lies outside 0..32767"))
        << run.h->Log();
  }
  for (const Case& c : cases) {
    RoutingRun run(3, c.descriptions, "", 1, 1440, c.table);
    EXPECT_EQ(run.code, c.constructor_code) << c.descriptions << "\n" << run.h->Log();
    if (run.code == 0) {
      EXPECT_EQ(run.Init(), c.init_code) << c.descriptions << "\n" << run.h->Log();
    }
    EXPECT_TRUE(Has(run.h->Log(), c.message)) << run.h->Log();
  }
}

TEST(RoutingModel, NoRunoffArraysIs43) {
  RoutingRun run(1, "");
  ASSERT_EQ(run.code, 0);
  int code = 0;
  try {
    run.model->SetDischargeSource(nullptr);
  } catch (int e) {
    code = e;
  }
  EXPECT_EQ(code, 43);
  EXPECT_TRUE(Has(run.h->Log(), "No valid discharges for discharge routing!")) << run.h->Log();
}

// Routing with observed inflows: the observed value of the tributary fills its channel;
// observed m3/s become mm per step over the tributary's area (1 m3/s for a day over
// 1 km2: 86.4 mm), observed mm are taken as they stand.
TEST(RoutingModel, ObservedInflowsInTheUnitOfTheStatistic) {
  struct Case {
    int unit;
    double mm;
  } cases[] = {{1, 86.4}, {0, 1.0}};
  for (const Case& c : cases) {
    RoutingRun run(2, "TG 1 (AE=2, AF=1)\nOL 2" + Channel(2, 300), "2 1\n", 1, 1440, "1 1000 10", c.unit, 2,
                   "2004 1 1 24 1\n2004 1 2 24 1\n");
    ASSERT_EQ(run.code, 0) << run.h->Log();
    ASSERT_EQ(run.Init(), 0) << run.h->Log();
    EXPECT_NEAR(run.model->Flows().storage[2][1], c.mm, 1e-12) << c.unit;
    run.Step(1);
    EXPECT_NEAR(run.model->Descriptions()[0]->Channels()[1].O[1], c.mm, 1e-12) << c.unit;
  }
}

// The table file of a SUMTRIB channel is named by the subbasin index of its code and
// names the members; its parameter block restates the channel values.
TEST(RoutingModel, WaterLevelDischargeTableFile) {
  RoutingRun run(3,
                 "TG 1 (AE=5, AF=1)\nSUMTRIB 2&3 (k=2, kf=0, Bm=10, Bf=50, Dm=1.5, Mm=30, Mf=15, I=0.0004, "
                 "L=5000, A=12)",
                 "", 2, 60, "1 1000 10");
  ASSERT_EQ(run.code, 0) << run.h->Log();
  // The catchment in the zone grid is 3 km2: the description's area follows it.
  EXPECT_TRUE(Has(run.h->Log(), "Basin 1: area in contr.file: 5 <-> zone-grid 3 (adjusted to the latter)"))
      << run.h->Log();
  EXPECT_EQ(run.model->Descriptions()[0]->Area(), 3);
  const std::string t = ReadText(run.h->Path("wq_table.002"));
  const LevelDischargeTable& table = run.model->Descriptions()[0]->Channels()[1].table;
  char tail[200];
  std::snprintf(tail, sizeof tail,
                "sub-intervals (time)   [-]        :       2  \nnumber of sub-channels            : %7.0f\n"
                "total number of storage elements  : %7lld  \n",
                table.subchannels, static_cast<long long>(table.storage_elements + 2));
  const std::string head =
      "waterlevel-discharge-table for the channel of subbasins 2 and 3 to the outlet of subbasin 1\n"
      "input parameters from the control file:\n------------------------------------------\n"
      "storage constant mean channel [h] :    2.00\n"
      "storage constant flood plain [h]  :    0.01\n"
      "width of the mean channel [m]     :   10.00\n"
      "width of flood plains  [m]        :   50.00\n"
      "depth of mean channel  [m]        :    1.50\n"
      "Manning-coef. mean chan[m^(1/3)/s]:   30.00\n"
      "Manning-ceof. flood pl.[m^(1/3)/s]:   15.00\n"
      "slope angle            [1/1]      :  0.0004\n"
      "channel length         [m]        :  5000.0\n"
      "catchment area         [km^2]     :   12.00\n"
      "min. spec. discharge   [l/s/km^2] :     1.0\n"
      "max. spec. discharge   [l/s/km^2] :  1000.0\n"
      "intervals for w-q-table[-]        :      11\n" +
      std::string(tail) + std::string(79, '-') +
      "\n  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
      "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n" +
      std::string(79, '-') + "\n";
  EXPECT_EQ(t.substr(0, head.size()), head);
  // Eleven rows; the first at 1 l/s/km2: 0.0036 mm per hour, 0.012 m3/s over 12 km2.
  EXPECT_EQ(std::count(t.begin() + static_cast<long>(head.size()), t.end(), '\n'), 11);
  EXPECT_EQ(t.substr(head.size(), 27), "  1  0.004    1.0    0.01  ");
  run.Finish();
  EXPECT_TRUE(Has(run.h->Log(), " free memory TG 1, OL 1 (Subb. 2, 3) Rest... ok")) << run.h->Log();
  // In daily steps the file prints the same hours, the default 0.01 h too (its factor
  // over a day would be 0).
  RoutingRun daily(3,
                   "TG 1 (AE=3, AF=1)\nSUMTRIB 2&3 (k=2, kf=0, Bm=10, Bf=50, Dm=1.5, Mm=30, Mf=15, I=0.0004, "
                   "L=5000, A=12)",
                   "", 2, 1440, "1 1000 10");
  ASSERT_EQ(daily.code, 0) << daily.h->Log();
  EXPECT_TRUE(Has(ReadText(daily.h->Path("wq_table.002")),
                  "storage constant mean channel [h] :    2.00\nstorage constant flood plain [h]  :    0.01\n"));
}

// A table file that cannot be written (here a folder of its name) stops the set-up.
TEST(RoutingModel, UnwritableTableFileStopsTheRun) {
  RoutingRun run(2, "", "");
  std::filesystem::create_directory(run.h->Path("wq_table.002"));
  run.model.reset();
  WriteText(run.h->settings.control_path, Replace(ReadText(run.h->settings.control_path), "0\n\n\n",
                                                  "0\nTG 1 (AE=2, AF=1)\nOL 2" + Channel(2, 300) + "\n\n"));
  SubModelParams p = run.h->Params("routing_model");
  p.stop = run.h->settings.start;
  EXPECT_EQ(run.h->Construct(run.model, run.h->log(), run.h->statistics(), 200, p), 65) << run.h->Log();
  EXPECT_TRUE(Has(run.h->Log(),
                  "error opening file wq_table.002 (check user rights or disk space) (it is a directory, not a regular "
                  "file)"))
      << run.h->Log();
}

// Two column descriptors on one line: both are read, and the descriptions still start
// after the time-offset line.
TEST(RoutingModel, DescriptorPairsOnOneLine) {
  RoutingRun run(2, "TG 1 (AE=2, AF=1)\nOL 2" + Channel(2, 300), "1 2 2 1\n");
  run.model.reset();
  WriteText(run.h->settings.control_path,
            Replace(ReadText(run.h->settings.control_path), "obs.txt\n1\n1 2 2 1\n", "obs.txt\n2\n1 2 2 1\n"));
  WriteText(run.h->Path("obs.txt"), "YY MM DD HH A B\n2004 1 1 24 1 2\n");
  SubModelParams p = run.h->Params("routing_model");
  p.stop = run.h->settings.start;
  ASSERT_EQ(run.h->Construct(run.model, run.h->log(), run.h->statistics(), 200, p), 0) << run.h->Log();
  EXPECT_EQ(run.model->ModelSettings().observed_column, (std::vector<int>{0, 2, 1}));
  ASSERT_EQ(run.model->Descriptions().size(), 1u);
  EXPECT_EQ(run.model->Descriptions()[0]->Channels().size(), 2u);
}

}  // namespace

// The channel state of the storage-content file holds the flood plain's part of each
// sub-channel outflow at the end of its qvzuq line, and a warm start takes it back
// exactly. A file of the earlier layout, without it, parts the outflows by the
// flood-plain share of the last step, as its retention did.
TEST(RoutingModel, StorageContentKeepsTheFloodPlainApart) {
  const std::string network =
      "TG 1 (AE=2, AF=1)\nOL 2 (k=2, kf=6, Bm=5, Bf=50, Dm=0.05, Mm=30, Mf=15, I=0.001, L=20000, A=1)";
  const auto state = [](const abflussmodellklasse& m) { return m.Descriptions()[0]->Channels()[1].sub; };
  RoutingRun first(2, network, "", 2);
  const std::string file = first.h->Path("state.txt");
  ASSERT_EQ(first.code, 0) << first.h->Log();
  first.runoff[0][2] = 10;
  ASSERT_EQ(first.Init(), 0) << first.h->Log();
  first.model->ReadStorageContent(file, 0);  // names the file, reads nothing
  const double runoff[] = {80, 5, 40, 1, 60};
  for (int d = 0; d < 5; ++d) {
    first.runoff[0][2] = runoff[d];
    first.Step(d + 1);
  }
  first.model->WriteStorageContent();
  const std::vector<SubChannelState> written = state(*first.model);
  ASSERT_GE(written.size(), 2u);
  ASSERT_GT(written[1].flood_outflow[1], 0);  // the flood plain carries water
  ASSERT_LT(written[1].flood_outflow[1], written[1].outflow[1]);

  // The earlier layout: the qvzuq lines end after the last filled element.
  std::istringstream in(ReadText(file));
  std::string old_layout;
  for (std::string line; std::getline(in, line);) {
    if (Has(line, "].qvzuq[")) {
      std::istringstream values(line);
      std::string share, last;
      values >> share >> last;
      line = share + " " + last + " (wqtab[local tributary 1].qvzuq[subchannel] and last filled element)";
    }
    old_layout += line + "\n";
  }
  const std::string old_file = first.h->Path("old.txt");
  WriteText(old_file, old_layout);

  for (const bool earlier : {false, true}) {
    RoutingRun warm(2, network, "", 2);
    ASSERT_EQ(warm.code, 0) << warm.h->Log();
    ASSERT_EQ(warm.Init(), 0) << warm.h->Log();
    warm.model->ReadStorageContent(earlier ? old_file : file, 1);
    const std::vector<SubChannelState> read = state(*warm.model);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t j = 1; j < read.size(); ++j)
      for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(read[j].outflow[k], written[j].outflow[k]) << earlier << " " << j << " " << k;
        EXPECT_EQ(read[j].flood_outflow[k],
                  earlier ? written[j].previous_share * written[j].outflow[k] : written[j].flood_outflow[k])
            << earlier << " " << j << " " << k;
      }
  }

  // A value that is no number is refused where it is read, not routed.
  const std::string text = ReadText(file);
  const std::size_t line = text.find('\n', text.find("(tracer/flow index")) + 1;
  const std::size_t element = text.find(' ', line) - 1;  // the last character of the first element
  const std::size_t flood = text.find(" (wqtab[local tributary 1].qvzuq[") - 1;
  const std::size_t qaus = text.find(" (wqtab[local tributary 1].Qaus[") - 1;
  for (const std::size_t at : {element, flood, qaus}) {
    std::string broken = text;
    const std::size_t begin = broken.find_last_of(" \n", at - 1) + 1;
    broken.replace(begin, at + 1 - begin, "nan");
    ASSERT_TRUE(Has(broken, "\nnan ") || Has(broken, " nan (wqtab")) << broken;
    WriteText(old_file, broken);
    RoutingRun warm(2, network, "", 2);
    ASSERT_EQ(warm.Init(), 0) << warm.h->Log();
    EXPECT_EQ(CodeOf([&] { warm.model->ReadStorageContent(old_file, 1); }), 71) << broken;
  }
}
