// The soil model's time step, its statistics and its teardown.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include <omp.h>

#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/regular_file.h"
#include "framework/state_grid_file.h"
#include "framework/storage_content_file.h"
#include "soil/bodenmod.h"
#include "soil/infiltration_kernels.h"
#include "tables/parameter_tables.h"

namespace {
constexpr int kCapillaryFaultCode = 55;
constexpr int kUnusableRunoffCode = 69;

// The capillary fault of a cell (1 - SSP of the previous step = 0): its FATAL entry and
// the dump for "modell.log".
std::string CapillaryFaultMessage(int row, int column, const SoilCellOut& out, double nFK, const SoilCellState& st) {
  return MessageText("FATAL: Fehler bei Kapillarflow in Zelle ", row, ",", column, "dump: SSPneu = ", out.new_partition,
                     ", kapillarflow = ", out.capillary_part, " \n", "      SSP[", row, "][", column,
                     "] = ", out.old_partition, ", nFK[", row, "][", column, "] = ", nFK, "\n", "      SB[", row, "][",
                     column, "]  = ", st.SB, ", SD[", row, "][", column, "] = ", st.SD, "\n");
}

std::string CapillaryFaultDump(int row, int column, const SoilCellOut& out, double nFK, const SoilCellState& st) {
  char head[128];
  std::snprintf(head, sizeof head, "\nFehler bei Kapillarflow in Zelle %d, %d\n", row, column);
  const int n = std::snprintf(nullptr, 0,
                              "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = "
                              "%lf\n      SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
                              out.new_partition, out.capillary_part, row, column, out.old_partition, row, column, nFK,
                              row, column, st.SB, row, column, st.SD);
  std::string body(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(&body[0], body.size(),
                "dump: SSPneu = %lf, kapillarflow = %lf \n      SSP[%d][%d] = %lf, nFK[%d][%d] = "
                "%lf\n      SB[%d][%d]  = %lf, SD[%d][%d] = %lf\n\n",
                out.new_partition, out.capillary_part, row, column, out.old_partition, row, column, nFK, row, column,
                st.SB, row, column, st.SD);
  body.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return head + body;
}
}  // namespace

bool bodenmodellklasse::GlacierOrLakeCell(int row, int column) const {
  if (GlacierCell(row, column)) return true;
  // A lake cell is a cell whose lake code is above 0.
  return lakes_.codes && (*lakes_.codes)[row][column] > 0;
}

bool bodenmodellklasse::LakeCell(int row, int column) const {
  return lakes_.codes && (*lakes_.codes)[row][column] > 0 && !cells_.IsGlacier(row, column);
}

void bodenmodellklasse::RunTimeStep(const StepDate& date) {
  if (control_parameter_ == 0) return;
  teilmodellklasse::RunTimeStep(date);

  for (ZoneTable* t : {&subbasins_.table, &deficit_sums_, &interflow_sums_, &delayed_sums_})
    for (ZoneRecord& r : *t) r.n = r.sx = r.RelCellSum = 0;
  for (int i = 1; i <= subbasins_.count; ++i)
    AdvanceFlowTimeZones(subbasin_values_.flow_zones[static_cast<std::size_t>(i)],
                         subbasin_values_.maxzeit[static_cast<std::size_t>(i)]);

  CellPass();
  SumPass();

  const bool method2 = settings_.method == 2;
  for (int i = 1; i <= subbasins_.count; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    const SoilSubbasinParameters& p = subbasin_values_.parameters[s];
    const ZoneRecord& arriving = subbasin_values_.flow_zones[s][1];
    SubbasinStepIn in{};
    in.dt = dt_;
    in.k_ELS_QD = p.k_ELS_QD;
    in.k_ELS_QBB = p.k_ELS_QBB;
    in.Q0 = subbasin_values_.q0[s];
    in.m = p.m;
    in.delayed_base_flow = method2;
    // The glacier part comes from the snow model. The soil part covers the soil whose
    // means the soil model takes: with an ice grid the cells' parts without glacier, so
    // that a partial glacier cell counts in mean and share with its soil alone. Without
    // one it keeps every cell and the snow model's glacier fractions are not soil.
    const double g = subbasin_values_.glacier_share[s];
    in.glacier_runoff = g > 0 ? subbasin_values_.runoff[0][s] : 0.0;
    in.soil_share = g > 0 && !cells_.ice_firn ? 1.0 - g : subbasin_values_.soil_share[s];
    in.has_soil = subbasin_values_.has_soil[s] != 0;
    if (in.has_soil) {
      in.qd_inflow = arriving.sx / arriving.RelCellSum;
      in.mean_interflow = interflow_sums_[s].sx / interflow_sums_[s].RelCellSum;
      in.mean_recharge = subbasins_.table[s].sx / subbasins_.table[s].RelCellSum;
      in.mean_deficit = deficit_sums_[s].sx / deficit_sums_[s].RelCellSum;
      in.qbb_inflow = method2 ? delayed_sums_[s].sx / delayed_sums_[s].RelCellSum : 0.0;
    }
    subbasin_values_.runoff[0][s] = SubbasinStep(in, subbasin_values_.state[s]);
    // The last guard before the routing takes the runoff: parameters that pass every
    // check alone can still overflow together.
    if (!std::isfinite(subbasin_values_.runoff[0][s]) || !std::isfinite(subbasin_values_.state[s].SD))
      Fatal(log_, kUnusableRunoffCode, "FATAL: the runoff of subbasin ", subbasins_.table[s].zonenwert, " in ",
            module_name_, " is no finite number (", subbasin_values_.runoff[0][s], ", mean deficit ",
            subbasin_values_.state[s].SD, ") on ", date.day, ".", date.month, ".", date.year, " ", date.hour,
            "h: see its parameters");
  }

  WriteStatistics();
  // The sums of all the written grids in one visit of the rows, then each grid's files.
  std::vector<int> written;
  for (const ProvidedGrid& g : flows_.written) written.push_back(g.slot);
  OutputEngine().AccumulateAhead(written);
  for (const ProvidedGrid& g : flows_.written) WriteOutputGrid(g.slot);
}

void bodenmodellklasse::CellPass() {
  const bool method2 = settings_.method == 2;
  const double nodata = run_.geometry.nodata;
  RowPass pass;
  AddCellPassBodies(pass);
  // The written grids are final at the end of a row (the subbasin step after the loop
  // reads them only): their run sums are added row by row (see RowSums).
  std::vector<int> written;
  for (const ProvidedGrid& g : flows_.written) written.push_back(g.slot);
  ErrorLatch latch;
  pass.Add(
      [&](int i, int first, int last) {
    const double* zone = (*subbasins_.grid)[i];
    const int* subbasin = subbasins_.Row(i);
    double* P = (*inputs_.surface)[i];
    double* SB = (*cells_.SB)[i];
    double* SBold = (*cells_.SBold)[i];
    double* SUZ = (*cells_.SUZ)[i];
    double* SIF = (*cells_.SIF)[i];
    double* SBia = (*cells_.SBia)[i];
    double* nFKia = (*cells_.nFKia)[i];
    double* SSP = (*cells_.SSP)[i];
    double* SD = (*cells_.SD)[i];
    double* qd = (*flows_.direct)[i];
    double* qi = (*flows_.inter)[i];
    double* peak = (*flows_.peak)[i];
    double* recharge = recharge_cells_[i];
    double* delayed = delayed_cells_[i];
    const double* excess = flows_.infiltration_excess ? (*flows_.infiltration_excess)[i] : nullptr;
    const double* lambda = (*inputs_.lambda)[i];
    const double* nFK = (*cells_.nFK)[i];
    const double* K = (*cells_.K)[i];
    const double* snow = inputs_.snow_solid ? (*inputs_.snow_solid)[i] : nullptr;
    for (int j = first; j <= last; ++j) {
      if (zone[j] == nodata) continue;
      const std::size_t s = static_cast<std::size_t>(subbasin[j]);
      if (s == 0) continue;
      // A glacier or lake cell takes no excess: a lake cell's goes to 0 in the sum pass,
      // once the infiltration's outputs have taken it (a glacier cell's is 0 already).
      if (GlacierOrLakeCell(i, j)) {
        if (zone[j] > nodata) {
          qd[j] = peak[j] = qi[j] = 0;
          SB[j] = 1;
          SUZ[j] = 0;
          SD[j] = 0;
          nFKia[j] = 1;
          SBia[j] = 1;
          SBold[j] = 1;
          SIF[j] = 0;
          SSP[j] = 1;
          if (stability_.on) (*stability_.index)[i][j] = 0;
        }
        recharge[j] = delayed[j] = 0;
        continue;
      }
      const SoilSubbasinParameters& p = subbasin_values_.parameters[s];
      const double SD_mean = subbasin_values_.state[s].SD;
      const SoilCellSubbasin sub{SD_mean,  p.m,      p.SHmax, p.Rrueck, p.k_ELS_QI,
                                 p.Pgrenz, p.QDsnow, p.Kkorr, p.alpha,  method2};
      const double dp = cells_.DrainablePores(i, j);
      const SoilCellIn in{
          lambda[j], cells_.RootDepth(i, j), dp, nFK[j], K[j], snow && snow[j] > 10.0, excess ? excess[j] : 0.0};
      SoilCellState st{P[j], SB[j], SBold[j], SUZ[j], SIF[j], SBia[j], nFKia[j], SSP[j], 0.0};
      const SoilCellOut out = SoilCellStep(sub, in, st);
      if (out.capillary_fault) {
        latch.Set(i, j, kCapillaryFaultCode, {CapillaryFaultMessage(i, j, out, nFK[j], st)},
                  CapillaryFaultDump(i, j, out, nFK[j], st));
        continue;
      }
      P[j] = st.P;
      SB[j] = st.SB;
      SBold[j] = st.SBold;
      SUZ[j] = st.SUZ;
      SIF[j] = st.SIF;
      SBia[j] = st.SBia;
      nFKia[j] = st.nFKia;
      SSP[j] = st.SSP;
      SD[j] = st.SD;
      qi[j] = out.interflow;
      qd[j] = out.directflow;
      if (out.directflow > peak[j]) peak[j] = out.directflow;
      recharge[j] = out.recharge;
      delayed[j] = out.delayed;
      if (stability_.on) {
        const double C = (*stability_.root_cohesion)[i][j] + (*stability_.soil_cohesion)[i][j];
        (*stability_.index)[i][j] =
            SlopeStabilityIndex((*stability_.soil_depth)[i][j], (*stability_.wet_density)[i][j], C,
                                (*stability_.friction_angle)[i][j], (*stability_.slope)[i][j], st.SD, dp);
      }
    }
      },
      OutputEngine(), written);
  // The pass takes its water from the surface input, the grid of the component above it
  // (the interception's throughfall, the snow's outflow), whose statistics may be
  // deferred still.
  OutputTasks::BeforeWriting({inputs_.surface});
  try {
    pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
  } catch (int) {
    if (!latch.IsSet() || latch.code() != kCapillaryFaultCode) throw;
    // The capillary fault leaves every cell infiltrated (the pass goes on past the cell):
    // the infiltration's outputs of the step are made, and the fault is what the run
    // reports; it is logged by the latch, its dump goes to "modell.log" as well.
    CellPassOutputs();
    AppendCapillaryDump(latch.detail());
    throw;
  }
  CellPassOutputs();
}

void bodenmodellklasse::AppendCapillaryDump(const std::string& dump) {
  std::FILE* logfile = OpenOutputFile("modell.log", OutputMode::kAppend);
  if (!logfile) Fatal(log_, ExitCode::kLogFileOpen, "FATAL: error opening log file modell.log", OutputRefusal());
  std::fputs(dump.c_str(), logfile);
  std::fclose(logfile);
}

// The sums of the cells, each subbasin's in row order, so that they do not depend on
// how the cell pass or this one was shared among threads.
void bodenmodellklasse::SumPass() {
  const bool method2 = settings_.method == 2;
  statistics_.BeginStep();
  if (subbasin_runs_.empty())
    subbasin_runs_ =
        ZoneRuns(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, subbasins_.count, [&](int i, int j) {
          if ((*subbasins_.grid)[i][j] == run_.geometry.nodata) return -1;
          const int sub = CellSubbasin(i, j);
          return sub == 0 ? -1 : sub;
        });
  // The stores are final after the cell pass: their statistics run beside this pass.
  DeferStorageStatistics();
  // The subbasins in parallel, the cells of each in row order. Each subbasin's sums are
  // formed in locals and in the thread's scratch, and stored in subbasin order after the
  // pass, so no thread writes beside another's records.
  const std::size_t stride = static_cast<std::size_t>(run_.geometry.ncols + 1);
  auto sum_subbasin = [&](int sub, std::vector<ZoneRecord>& flow_zones, SubbasinSums& out) {
    if (sub == 0) return;
    const std::size_t s = static_cast<std::size_t>(sub);
    ZoneRecord deficit = deficit_sums_[s], interflow = interflow_sums_[s], recharge_sum = subbasins_.table[s],
               delayed_sum = delayed_sums_[s];
    const ZoneTable& table = subbasin_values_.flow_zones[s];
    flow_zones.assign(table.begin(), table.end());
    for (const ZoneRuns::Run* run = subbasin_runs_.begin(sub); run != subbasin_runs_.end(sub); ++run) {
      const int i = run->row;
      const double* SD = (*cells_.SD)[i];
      const double* lambda = (*inputs_.lambda)[i];
      const double* qi = (*flows_.inter)[i];
      const double* qd = (*flows_.direct)[i];
      const double* recharge = recharge_cells_[i];
      const double* delayed = delayed_cells_[i];
      const int* zone_of = cell_zone_.data() + static_cast<std::size_t>(i) * stride;
      const double* zone = (*subbasins_.grid)[i];
      double* excess = flows_.infiltration_excess ? (*flows_.infiltration_excess)[i] : nullptr;
      for (int j = run->first; j <= run->last; ++j) {
        const double g = cells_.GlacierShare(i, j);
        // A cell all glacier has no soil: the subbasin's soil means are taken over its soil
        // area (a partial glacier cell's soil with its share without glacier), and the
        // soil runoff is scaled by the subbasin's share without glacier.
        if (g >= 1.0) continue;
        const double w = (1.0 - g) * Weight(i, j);  // SoilWeight with the share found above
        auto add = [w](ZoneRecord& r, double v) {
          r.sx += w * v;
          r.n += 1;
          r.RelCellSum += w;
        };
        // A lake cell holds no soil: it takes part in the subbasin's mean deficit with the
        // deficit of its topographic position, so that the mean moves only by what the
        // soil cells exchange (its own deficit of 0 would shift the mean, and with it the
        // subbasin's saturated zone, by water that no flux carries).
        const bool lake = LakeCell(i, j);
        add(deficit, lake ? subbasin_values_.state[s].SD - lambda[j] : SD[j]);
        // The excess the soil does not take, after the infiltration's outputs took it (no
        // deferred statistic reads the excess: the infiltration's own ran after the pass).
        if (lake && excess && zone[j] > run_.geometry.nodata) excess[j] = 0;
        add(interflow, qi[j]);
        add(flow_zones[static_cast<std::size_t>(zone_of[j])], qd[j]);
        add(recharge_sum, recharge[j]);
        if (method2) add(delayed_sum, delayed[j]);
      }
    }
    out.deficit = deficit;
    out.interflow = interflow;
    out.recharge = recharge_sum;
    out.delayed = delayed_sum;
    out.flow_zones.assign(flow_zones.begin(), flow_zones.end());
  };
  auto store = [&](int sub, SubbasinSums& sums) {
    if (sub == 0) return;
    const std::size_t s = static_cast<std::size_t>(sub);
    deficit_sums_[s] = sums.deficit;
    interflow_sums_[s] = sums.interflow;
    subbasins_.table[s] = sums.recharge;
    delayed_sums_[s] = sums.delayed;
    std::copy(sums.flow_zones.begin(), sums.flow_zones.end(), subbasin_values_.flow_zones[s].begin());
  };
  // Subbasins handed out a few neighbours at a time: what a core fetches ahead beyond a
  // subbasin's part of a row is then mostly its own next subbasin's.
  const int subbasins = subbasin_runs_.Zones();
  const int chunk = std::max(1, subbasins / (8 * std::max(1, omp_get_max_threads())));
  subbasin_sums_.Run(subbasins + 1, ParallelWorthIt(subbasin_runs_.Cells()), sum_subbasin, store, chunk);
}

void bodenmodellklasse::WriteStatistics() {
  for (int i = 1; i <= subbasins_.count; ++i) {
    const SubbasinState& s = subbasin_values_.state[static_cast<std::size_t>(i)];
    st_QD_->AddCellValue(0, 0, i, s.QD, 1);
    st_QI_->AddCellValue(0, 0, i, s.QI + s.QB + s.QBB, 1);
    st_QB_->AddCellValue(0, 0, i, s.QB + s.QBB, 1);
    if (st_QBB_) st_QBB_->AddCellValue(0, 0, i, s.QBB, 1);
    st_Qg_->AddCellValue(0, 0, i, subbasin_values_.runoff[0][static_cast<std::size_t>(i)], 1);
    st_SD_->AddCellValue(0, 0, i, s.SD, 1);
  }
  EndStatisticsStep();
}

void bodenmodellklasse::EndStatisticsStep() {
  // The statistics end their step, the soil storage's last, once the batches of the stores
  // (DeferStorageStatistics, before) are handed over: the end is the step's last
  // deferral, and the join hands over in the order of deferral. Without deferral (or
  // with nothing to sum) the batches were handed over at once, and so is this.
  const StepDate date = step_;
  OutputTasks::Defer(
      "soil statistics' end of step", 0, nullptr,
      [this, date] {
    statistics_.EndStep(date);
    st_SB_->EndStep(date);
      },
      {}, false);
}

void bodenmodellklasse::DeferStorageStatistics() {
  // Handed over with nothing more: the statistics end their step after both
  // (EndStatisticsStep).
  const auto handed_over = [] {};
  const ZoneRuns* runs = &subbasin_runs_;
  // Each subbasin's cells in row order, as the sums of the step. The drainage and
  // interflow stores hold the water of a cell's soil: a glacier cell adds them with its
  // share without glacier and the glacier part's 0 with the rest, so that the means are
  // the water over the subbasin. Both stores weigh a cell alike, so they take the cells
  // side by side.
  const auto stores = [this](int, char&) {
    return [this](zonalstatistic::ZonePart* parts, int i, int first, int last) {
      const double* drainage = (*cells_.SUZ)[i];
      const double* interflow = (*cells_.SIF)[i];
      const double* ice = cells_.ice_firn ? (*cells_.ice_firn)[i] : nullptr;
      const double none[2] = {};
      zonalstatistic::ZonePart::AddCellsOfEach(parts, 2, i, first, last, [&](int j, auto&& add) {
        const double water[2] = {drainage[j], interflow[j]};
        const double g = ice ? cells_.ShareOfIce(ice[j]) : 0.0;
        if (g > 0) {
          if (g < 1) add(water, 1 - g);
          add(none, g);
        } else {
          add(water, 1.0);
        }
      });
    };
  };
  const auto soil_storage = [this](int, char&) {
    return [this](zonalstatistic::ZonePart* parts, int i, int first, int last) {
      const double* SB = (*cells_.SB)[i];
      parts[0].AddCells(i, first, last, [&](int j, auto&& add) { add(SB[j], 1.0); });
    };
  };
  store_statistics_.Defer("soil store statistics", *runs, {{st_SUZ_, st_SIF_}}, stores, handed_over,
                          {cells_.SUZ, cells_.SIF, cells_.ice_firn});
  soil_storage_statistics_.Defer("soil storage statistics", *runs, {{st_SB_}}, soil_storage, handed_over, {cells_.SB});
}

void bodenmodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  statistics_.Flush();
}

namespace {
// The soil storage at the end of the run, beside the storage-content file: whatever the
// write code of the soil-storage grid, a warm start continues from any end.
constexpr const char* kSoilStorageStateGrid = "soil_storage";

// The date in the name of a grid written through a dated write code ("name_YYYYMMDD.HHH");
// false for any other name.
bool DateOfDatedGrid(const std::string& path, StepDate& date) {
  const std::size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t u = file.rfind('_');
  if (u == std::string::npos || file.size() != u + 13 || file[u + 9] != '.') return false;
  for (std::size_t k = u + 1; k < file.size(); ++k)
    if (k != u + 9 && !std::isdigit(static_cast<unsigned char>(file[k]))) return false;
  const auto number = [&](std::size_t at, std::size_t n) { return std::stoll(file.substr(at, n)); };
  date = StepDate{number(u + 10, 3), number(u + 7, 2), number(u + 5, 2), number(u + 1, 4)};
  return true;
}

std::string DateText(const StepDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ". h";
}
}  // namespace

void bodenmodellklasse::WriteSoilStorageState() {
  if (!settings_.storage_file.empty() && cells_.SB)
    state_grid_file::Write(*this, settings_.storage_file, kSoilStorageStateGrid, *cells_.SB);
}

// The soil storage of the state's end replaces the one the set-up read. A dated grid of
// another date than the state's end, as a month-end write code leaves after a run stopped
// in the month, is told: with no soil storage of the state's end, the run starts from it.
void bodenmodellklasse::ReadSoilStorageState() {
  if (settings_.storage_file.empty() || !cells_.SB) return;
  const std::string set_up = Grids().SlotSourceFile(GridExists("soil_storage"));
  const std::string state = state_grid_file::InitialPath(*this, settings_.storage_file, kSoilStorageStateGrid);
  const bool read = state_grid_file::Read(*this, settings_.storage_file, kSoilStorageStateGrid, *cells_.SB);
  if (read) Grids().RefuseUnusableStoreCells(*cells_.SB, state);
  if (!read)
    LogEntry(log_, "WARNING: in soil model: the state grid ", state,
             " is missing (a state written before it was kept): the soil storage starts as read from ", set_up);
  std::string path = settings_.storage_file;
  PrefixPath(run_.input_directory, path);
  StepDate dated, end;
  long long step = 0;
  if (!DateOfDatedGrid(set_up, dated) || StateFiles::EndOfState(path, end, step) != StateFiles::EndKept::kDated) return;
  if (dated.year == end.year && dated.month == end.month && dated.day == end.day && dated.hour == end.hour) return;
  LogEntry(log_, "WARNING: in soil model: the soil storage grid ", set_up, " is that of ", DateText(dated),
           ", but the state of ", path, " ends with ", DateText(end),
           read ? ": the run takes the soil storage of the state's end from " + state
                : ": the run starts from that soil storage, not from the state's end");
}

// The subbasins' values (a section of the storage-content file), and beside it the soil
// storage at the end of the run and after the last soil step, and the capacity with the
// root depths it was rescaled to.
std::vector<StatePiece> bodenmodellklasse::StatePieces() {
  if (control_parameter_ == 0) return {};
  const int mode = settings_.storage_read;
  StatePiece section;
  section.name = "soil_model";
  section.read = mode != 0;
  section.when_missing = StatePiece::WhenMissing::kReaderRefuses;
  section.held = [this] { return SectionAsWritten([this] { WriteStorageContent(); }); };
  std::vector<StatePiece> pieces = {section};
  if (settings_.storage_file.empty()) return pieces;
  const auto grid = [&](const std::string& name, const GridMatrix* g) {
    if (g) pieces.push_back({StatePiece::Kind::kGrid, name, mode == 1, {}, g, {}});
  };
  grid(kSoilStorageStateGrid, cells_.SB);
  grid("soil_storage_old", cells_.SBold);
  // Written under their output names in the last step by the output engine, read where
  // they are provided. The cells' saturation deficit is not among them: the set-up makes
  // it anew from the subbasins' mean deficits, which the section carries.
  for (const auto& [name, g] :
       {std::make_pair("unsaturated_zone_storage", cells_.SUZ), std::make_pair("interflow_storage", cells_.SIF),
        std::make_pair("inaktive_soil_moisture", cells_.SBia), std::make_pair("inaktive_field_capacity", cells_.nFKia),
        std::make_pair("saturated_soil_partition", cells_.SSP)})
    grid(name, g);
  if (!cells_.nFK) return pieces;
  grid("available_soil_moisture", cells_.nFK);
  for (std::size_t k = 0; k < cells_.root_depths.size(); ++k)
    grid("roots_of_layer_" + std::to_string(k + 1), cells_.root_depths[k]);
  return pieces;
}

void bodenmodellklasse::ReadStatePieces() {
  if (settings_.storage_read == 1) {
    ReadSoilStorageState();
    ReadStorageAfterSoilStep();
    ReadRescaledCapacity();
    // The capacity read must hold in every soil cell as the one set up does.
    CheckSoilCells();
  }
  if (settings_.storage_read != 0) ReadStorageContent();
}

void bodenmodellklasse::WriteStatePieces() {
  if (control_parameter_ <= 0) return;
  WriteStorageContent();
  WriteSoilStorageState();
}

void bodenmodellklasse::DeleteModule() {
  if (control_parameter_ <= 0) {
    modelobject::DeleteModule();
    return;
  }
  if (initialised) WriteOutputGrid(flows_.peak.slot);
  statistics_.Finish();
  st_QD_ = st_QI_ = st_QB_ = st_QBB_ = st_Qg_ = st_SB_ = st_SUZ_ = st_SIF_ = st_SD_ = nullptr;
  Grids().ReleaseProvidedGrids();
  subbasin_values_.parameters.clear();
  subbasin_values_.state.clear();
  subbasin_values_.runoff.clear();
  subbasin_values_.flow_zones.clear();
  subbasin_values_.maxzeit.clear();
  cells_.root_depths.clear();
  modelobject::DeleteModule();
}
