#pragma once
// Layered interception store: the section [interception_model], the storage,
// evaporation and throughfall grids of every layer (0 = the totals of a cell) and the
// per-step driver of the layer kernel of interception_kernels.h.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/span_grid.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"

// Everything [interception_model] gives after its two header values (names of layer 0).
struct InterceptionSection {
  struct Output {
    std::string grid;
    int writecode = 0;
    std::string statistic;
    int statcode = 0;
  };
  int method = 1;
  Output throughfall, evaporation, storage;
  double SIdicke = 0;          // storage depth per unit of leaf area index, mm
  int read_storage_grids = 0;  // 1: the storages start from their grid files
};

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                            const SubModelParams& common);
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  // The same in three parts, for a row pass of the time loop that walks the same rows
  // before (the snow evaporation): BeginStep (false: the model is off), then its cells as
  // a body of the pass, then, once the pass has run, EndStep (statistics and files).
  bool BeginStep(const StepDate& date);
  void AddCells(RowPass& pass);
  void EndStep(const StepDate& date);
  void FlushStatistics();
  void DeleteModule() override;
  // The interception storages of every layer: written under their output names in the
  // last step by the output engine, read where they are provided (a warm start that reads
  // the storage grids).
  std::vector<StatePiece> StatePieces() override;

  const InterceptionSection& Section() const { return section_; }
  int LayerCount() const { return layers_; }

 private:
  void ReadSection();
  void CheckTimeIntervalOfSoilModel();
  void LookUpInputs();
  void ProvideLayerGrids();
  void FeedStatistics(const StepDate& date);
  double GlacierFraction(int row, int col) const;
  // A glacier grid's value as a share of the cell, 0..1.
  static double Fraction(double g) { return std::clamp(g, 0.0, 1.0); }

  InterceptionSection section_;
  int layers_ = 1;

  // Per layer 1..n (entry 0 unused).
  std::vector<const GridMatrix*> landuse_, leaf_area_index_, cover_;
  // Per layer 0..n.
  std::vector<GridMatrix*> pot_transpiration_, pot_interception_evap_;
  std::vector<GridMatrix*> storage_, evaporation_, throughfall_;
  // Per layer 0..n: evaporation, storage and throughfall statistics, held by the set in
  // the order they are made (layer by layer).
  StatisticsSet statistics_;
  enum Stat { kEvaporation, kStorage, kThroughfall, kStatCount };
  std::vector<std::array<zonalstatistic*, kStatCount>> stats_;
  ZoneRuns statistics_runs_;  // the cells of the statistics by zone, built at their first step
  ZoneStatisticsStream<> statistics_stream_;
  // The throughfall of layer 0 as the cell loop leaves it, while a statistic of layer 0
  // counts: the grid itself is the surface input that infiltration and the soil change in
  // place, and layer 0's statistics read this copy instead, beside their loops.
  SpanGrid ground_throughfall_;

  const GridMatrix* input_ = nullptr;
  const GridMatrix* glacier_ = nullptr;
  const GridMatrix* mpi_regions_grid_ = nullptr;
  bool first_step_ = true;
  // The rows of one layer's grids at the row being computed (the vegetation ones from
  // layer 1 on); each thread's rows of the layers 0..n, fetched once per row.
  struct LayerRows {
    double* storage = nullptr;
    double* pot_transpiration = nullptr;
    double* evaporation = nullptr;
    double* throughfall = nullptr;
    const double* rank = nullptr;
    const double* lai = nullptr;
    const double* cover = nullptr;
    const double* pot_interception_evap = nullptr;
  };
  PerThreadScratch<LayerRows> layer_rows_;
  // Which cells of the row spans this process computes, a byte each (from the first
  // step on): the cell loop reads it instead of the zone and region grids.
  ComputedCells computed_;
};
