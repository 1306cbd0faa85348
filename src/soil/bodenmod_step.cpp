// The soil model's time step, its statistics and its teardown.
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/cell_loop.h"
#include "soil/bodenmod.h"
#include "soil/infiltration_kernels.h"
#include "tables/parameter_tables.h"

namespace {
constexpr int kCapillaryFaultCode = 55;
constexpr int kUnusableRunoffCode = 69;

// The capillary fault of a cell (1 - SSP of the previous step = 0): its FATAL entry and
// the dump for "modell.log".
std::string CapillaryFaultMessage(int row, int column, const SoilCellOut& out, double nFK, const SoilCellState& st) {
  return MessageText("FATAL: Fehler bei Kapillarflow in Zelle ", row, ",", column, "dump: SSPneu = ",
                     out.new_partition, ", kapillarflow = ", out.capillary_part, " \n", "      SSP[", row, "][",
                     column, "] = ", out.old_partition, ", nFK[", row, "][", column, "] = ", nFK, "\n", "      SB[",
                     row, "][", column, "]  = ", st.SB, ", SD[", row, "][", column, "] = ", st.SD, "\n");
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

bool bodenmodellklasse::GlacierCell(int row, int column) const {
  return ice_firn_ && std::trunc((*ice_firn_)[row][column]) != run_.geometry.nodata;
}

bool bodenmodellklasse::GlacierOrLakeCell(int row, int column) const {
  if (GlacierCell(row, column)) return true;
  // A lake cell is a cell whose lake code is above 0.
  return lake_codes_ && (*lake_codes_)[row][column] > 0;
}

bool bodenmodellklasse::LakeCell(int row, int column) const {
  return lake_codes_ && (*lake_codes_)[row][column] > 0 &&
         !(ice_firn_ && std::trunc((*ice_firn_)[row][column]) != run_.geometry.nodata);
}

void bodenmodellklasse::RunTimeStep(const StepDate& date) {
  if (control_parameter_ == 0) return;
  teilmodellklasse::RunTimeStep(date);

  for (ZoneTable* t : {&subbasin_table_, &deficit_sums_, &interflow_sums_, &delayed_sums_})
    for (ZoneRecord& r : *t) r.n = r.sx = r.RelCellSum = 0;
  for (int i = 1; i <= subbasin_count_; ++i)
    AdvanceFlowTimeZones(flow_zones_[static_cast<std::size_t>(i)], maxzeit_[static_cast<std::size_t>(i)]);

  CellPass();
  SumPass();

  const bool method2 = settings_.method == 2;
  for (int i = 1; i <= subbasin_count_; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    const SoilSubbasinParameters& p = parameters_[s];
    const ZoneRecord& arriving = flow_zones_[s][1];
    SubbasinStepIn in{};
    in.dt = dt_;
    in.k_ELS_QD = p.k_ELS_QD;
    in.k_ELS_QBB = p.k_ELS_QBB;
    in.Q0 = q0_[s];
    in.m = p.m;
    in.delayed_base_flow = method2;
    // The snow model's glacier share, else the soil model's own (its glacier cells give
    // no runoff without the snow model).
    const double g = glacier_share_[s];
    in.glacier_runoff = g > 0 ? runoff_[0][s] : 0.0;
    in.soil_share = g > 0 ? 1.0 - g : soil_share_[s];
    in.has_soil = has_soil_[s] != 0;
    if (in.has_soil) {
      in.qd_inflow = arriving.sx / arriving.RelCellSum;
      in.mean_interflow = interflow_sums_[s].sx / interflow_sums_[s].RelCellSum;
      in.mean_recharge = subbasin_table_[s].sx / subbasin_table_[s].RelCellSum;
      in.mean_deficit = deficit_sums_[s].sx / deficit_sums_[s].RelCellSum;
      in.qbb_inflow = method2 ? delayed_sums_[s].sx / delayed_sums_[s].RelCellSum : 0.0;
    }
    runoff_[0][s] = SubbasinStep(in, state_[s]);
    // The last guard before the routing takes the runoff: parameters that pass every
    // check alone can still overflow together.
    if (!std::isfinite(runoff_[0][s]) || !std::isfinite(state_[s].SD))
      Fatal(log_, kUnusableRunoffCode, "FATAL: the runoff of subbasin ", subbasin_table_[s].zonenwert, " in ",
            module_name_, " is no finite number (", runoff_[0][s], ", mean deficit ", state_[s].SD, ") on ",
            date.day, ".", date.month, ".", date.year, " ", date.hour, "h: see its parameters");
  }

  WriteStatistics();
  for (const ProvidedGrid& g : step_grids_) WriteOutputGrid(g.slot);
}

void bodenmodellklasse::CellPass() {
  if (subbasin_runs_.empty())
    subbasin_runs_ = ZoneRuns(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, subbasin_count_, [&](int i, int j) {
      // The domain cells outside the subbasins (zone 0) are only infiltrated.
      return (*subbasin_grid_)[i][j] == run_.geometry.nodata ? -1 : CellSubbasin(i, j);
    });
  ErrorLatch latch;
  CellRuns(latch);
  try {
    latch.ReportIfSet(log_);
  } catch (int) {
    // The capillary fault is logged by the latch; its dump goes to "modell.log" as well.
    if (latch.code() == kCapillaryFaultCode) AppendCapillaryDump(latch.detail());
    throw;
  }
}

// The cells of each subbasin in row order, the subbasins in parallel: a cell's new state
// and its share of the subbasin's sums are formed together, while its values are at
// hand. Each subbasin's sums are those of a serial row-major pass (the cells of the
// other subbasins add nothing to them), formed in locals and stored at its end, so no
// thread writes beside another's records.
void bodenmodellklasse::CellRuns(ErrorLatch& latch) {
  const bool method2 = settings_.method == 2;
  subbasin_runs_.ForEachZoneParallel([&](int sub) {
    if (sub == 0) {
      if (infiltrate_in_cell_pass_)
        for (const ZoneRuns::Run* run = subbasin_runs_.begin(0); run != subbasin_runs_.end(0); ++run)
          for (int j = run->first; j <= run->last; ++j) InfiltrateCell(*infiltrate_in_cell_pass_, run->row, j);
      return;
    }
    try {
      SubbasinCells(sub, method2, latch);
    } catch (...) {
      // Nothing of the cell step throws; should it, the run stops with the row of the
      // subbasin's first cell.
      latch.Set(subbasin_runs_.begin(sub)->row, 0, 103, "FATAL: error in subbasin " + std::to_string(sub));
    }
  });
}

void bodenmodellklasse::SubbasinCells(int sub, bool method2, ErrorLatch& latch) {
  const std::size_t s = static_cast<std::size_t>(sub);
  const SoilSubbasinParameters& p = parameters_[s];
  const SoilCellSubbasin subbasin{state_[s].SD, p.m,      p.SHmax, p.Rrueck, p.k_ELS_QI,
                                  p.Pgrenz,     p.QDsnow, p.Kkorr, p.alpha,  method2};
  const double nodata = run_.geometry.nodata;
  ZoneRecord deficit = deficit_sums_[s], interflow = interflow_sums_[s], recharge_sum = subbasin_table_[s],
             delayed_sum = delayed_sums_[s];
  ZoneTable& flow_zones = flow_zones_[s];
  const std::size_t stride = static_cast<std::size_t>(run_.geometry.ncols + 1);
  for (const ZoneRuns::Run* run = subbasin_runs_.begin(sub); run != subbasin_runs_.end(sub); ++run) {
    const int i = run->row;
    const double* zone = (*subbasin_grid_)[i];
    double* P = (*input_)[i];
    double* SB = (*SB_)[i];
    double* SBold = (*SBold_)[i];
    double* SUZ = (*SUZ_)[i];
    double* SIF = (*SIF_)[i];
    double* SBia = (*SBia_)[i];
    double* nFKia = (*nFKia_)[i];
    double* SSP = (*SSP_)[i];
    double* SD = (*SD_)[i];
    double* qd = (*directflow_)[i];
    double* qi = (*interflow_)[i];
    double* peak = (*peakflow_)[i];
    double* excess = infiltration_excess_ ? (*infiltration_excess_)[i] : nullptr;
    const double* lambda = (*lambda_)[i];
    const double* nFK = (*nFK_)[i];
    const double* K = (*K_)[i];
    const double* snow = snow_solid_ ? (*snow_solid_)[i] : nullptr;
    const int* zone_of = cell_zone_.data() + static_cast<std::size_t>(i) * stride;
    for (int j = run->first; j <= run->last; ++j) {
      if (infiltrate_in_cell_pass_) InfiltrateCell(*infiltrate_in_cell_pass_, i, j);
      // The cell's contribution to the sums; a glacier cell has none (the subbasin's soil
      // means are taken over its soil area, and the soil runoff is scaled by the share
      // without glacier).
      double recharge = 0, delayed = 0;
      const bool glacier = GlacierCell(i, j);
      if (glacier || LakeCell(i, j)) {
        if (zone[j] > nodata) {
          if (excess) excess[j] = 0;
          qd[j] = peak[j] = qi[j] = 0;
          SB[j] = 1;
          SUZ[j] = 0;
          SD[j] = 0;
          nFKia[j] = 1;
          SBia[j] = 1;
          SBold[j] = 1;
          SIF[j] = 0;
          SSP[j] = 1;
          if (stability_) (*stability_index_)[i][j] = 0;
        }
        if (glacier) continue;
      } else {
        const double dp = DrainablePores(i, j);
        const SoilCellIn in{lambda[j], RootDepth(i, j), dp, nFK[j], K[j], snow && snow[j] > 10.0,
                            excess ? excess[j] : 0.0};
        SoilCellState st{P[j], SB[j], SBold[j], SUZ[j], SIF[j], SBia[j], nFKia[j], SSP[j], 0.0};
        const SoilCellOut out = SoilCellStep(subbasin, in, st);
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
        recharge = out.recharge;
        delayed = out.delayed;
        if (stability_) {
          const double C = (*root_cohesion_)[i][j] + (*soil_cohesion_)[i][j];
          (*stability_index_)[i][j] =
              SlopeStabilityIndex((*soil_depth_)[i][j], (*wet_density_)[i][j], C, (*friction_angle_)[i][j],
                                  (*slope_)[i][j], st.SD, dp);
        }
      }
      const double w = Weight(i, j);
      auto add = [w](ZoneRecord& r, double v) {
        r.sx += w * v;
        r.n += 1;
        r.RelCellSum += w;
      };
      // A lake cell holds no soil: it takes part in the subbasin's mean deficit with the
      // deficit of its topographic position, so that the mean moves only by what the
      // soil cells exchange (its own deficit of 0 would shift the mean, and with it the
      // subbasin's saturated zone, by water that no flux carries).
      add(deficit, LakeCell(i, j) ? state_[s].SD - lambda[j] : SD[j]);
      add(interflow, qi[j]);
      add(flow_zones[static_cast<std::size_t>(zone_of[j])], qd[j]);
      add(recharge_sum, recharge);
      if (method2) add(delayed_sum, delayed);
    }
  }
  deficit_sums_[s] = deficit;
  interflow_sums_[s] = interflow;
  subbasin_table_[s] = recharge_sum;
  delayed_sums_[s] = delayed_sum;
}

void bodenmodellklasse::InfiltrateCell(const InfiltrationGrids& g, int i, int j) {
  double& excess = (*infiltration_excess_)[i][j];
  double& marker = (*g.marker)[i][j];
  if (ice_firn_ && std::trunc((*ice_firn_)[i][j]) != run_.geometry.nodata) {
    excess = marker = 0;
    return;
  }
  double& P = (*input_)[i][j];
  double& theta = (*g.porosity)[i][j];
  const SoilTypeEntry* soil = SoilTypeOf(i, j);
  const double dp = soil ? soil->GetCapacityDifference() : 0.0;
  theta = FillablePorosity((*SD_)[i][j], (*SUZ_)[i][j], dp, RootDepth(i, j), (*SB_)[i][j], (*nFK_)[i][j]);
  const InfiltrationOut out = InfiltrationStep(P, (*K_)[i][j], theta, soil ? soil->suction : 0.0, marker, g.macropores);
  P = out.input;
  excess = out.excess;
  marker = out.marker;
}

void bodenmodellklasse::AppendCapillaryDump(const std::string& dump) {
  std::FILE* logfile = std::fopen("modell.log", "a");
  if (!logfile) Fatal(log_, 5, "FATAL: error opening log file modell.log");
  std::fputs(dump.c_str(), logfile);
  std::fclose(logfile);
}

// The storages' statistics, in row order per subbasin (the subbasins in parallel), so
// that they do not depend on how the cell pass was shared among threads; left out when
// none of them counts.
void bodenmodellklasse::SumPass() {
  statistics_.BeginStep();
  if (!st_SUZ_->Counts() && !st_SIF_->Counts() && !st_SB_->Counts()) return;
  subbasin_runs_.ForEachZoneParallel([&](int sub) {
    if (sub == 0) return;
    zonalstatistic::ZonePart suz = st_SUZ_->Part(sub), sif = st_SIF_->Part(sub), sb = st_SB_->Part(sub);
    for (const ZoneRuns::Run* run = subbasin_runs_.begin(sub); run != subbasin_runs_.end(sub); ++run) {
      const int i = run->row;
      const double* SUZ = (*SUZ_)[i];
      const double* SIF = (*SIF_)[i];
      const double* SB = (*SB_)[i];
      for (int j = run->first; j <= run->last; ++j) {
        suz.Add(i, j, SUZ[j], 1);
        sif.Add(i, j, SIF[j], 1);
        sb.Add(i, j, SB[j], 1);
      }
    }
    suz.Keep();
    sif.Keep();
    sb.Keep();
  });
}

void bodenmodellklasse::WriteStatistics() {
  for (int i = 1; i <= subbasin_count_; ++i) {
    const SubbasinState& s = state_[static_cast<std::size_t>(i)];
    st_QD_->AddCellValue(0, 0, i, s.QD, 1);
    st_QI_->AddCellValue(0, 0, i, s.QI + s.QB + s.QBB, 1);
    st_QB_->AddCellValue(0, 0, i, s.QB + s.QBB, 1);
    if (st_QBB_) st_QBB_->AddCellValue(0, 0, i, s.QBB, 1);
    st_Qg_->AddCellValue(0, 0, i, runoff_[0][static_cast<std::size_t>(i)], 1);
    st_SD_->AddCellValue(0, 0, i, s.SD, 1);
  }
  statistics_.EndStep(step_);
  st_SB_->EndStep(step_);
}

void bodenmodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  statistics_.Flush();
}

void bodenmodellklasse::DeleteModule() {
  if (control_parameter_ <= 0) {
    modelobject::DeleteModule();
    return;
  }
  if (initialised) {
    WriteOutputGrid(peakflow_.slot);
    WriteStorageContent();
  }
  statistics_.Finish();
  st_QD_ = st_QI_ = st_QB_ = st_QBB_ = st_Qg_ = st_SB_ = st_SUZ_ = st_SIF_ = st_SD_ = nullptr;
  ReleaseProvidedGrids();
  parameters_.clear();
  state_.clear();
  runoff_.clear();
  flow_zones_.clear();
  maxzeit_.clear();
  root_depths_.clear();
  modelobject::DeleteModule();
}
