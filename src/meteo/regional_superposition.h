#pragma once
// New grids as weighted sums of existing grids, with weights per region of the model
// area; a cell in a transition zone takes up to three regions with their region weights.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/key_value_block.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistics.h"
#include "meteo/superposition_kernels.h"

class RegionalSuperposition;

// One input grid of an output grid and its weight per region.
struct SuperpositionEntity {
  std::string input_grid;
  int slot = 0;
  const GridMatrix* data = nullptr;
  std::vector<long> regions;    // in list order
  std::vector<double> weights;  // one per region, in list order
};

// One output grid (an entity block of the section).
class cSuperposition {
 public:
  cSuperposition(RegionalSuperposition& parent, const std::string& block);
  virtual ~cSuperposition() = default;
  virtual void WriteOutputs();
  virtual void FlushStatistics();
  virtual void ComputeSuperposition(const StepDate& date);
  virtual void ReleaseMemory();

  const std::string& Name() const { return name_; }
  const std::vector<SuperpositionEntity>& Entities() const { return entities_; }
  int OutputSlot() const { return output_slot_; }

 private:
  [[noreturn]] void BlockError(const std::string& what);
  std::string Value(std::size_t& pos, const std::string& key);
  void ReadEntities(std::size_t& pos);
  void CheckRegionList(const SuperpositionEntity& e);
  bool Computed(const double* zone_row, const double* mpi_row, int c) const;

  RegionalSuperposition& parent_;
  DiagnosticLog& log_;
  StepDate date_;
  std::string name_;
  KeyValueBlock block_;  // the entity's lines, read key after key
  std::vector<SuperpositionEntity> entities_;
  superposition::WeightTable weights_;
  int regions_ = 0;
  const ZoneCodeMap* region_map_ = nullptr;
  // Region grid and region weight grid of each layer; a layer without its grids is skipped.
  const GridMatrix* region_grids_[3] = {nullptr, nullptr, nullptr};
  const GridMatrix* region_weights_[3] = {nullptr, nullptr, nullptr};
  const GridMatrix* mpi_regions_ = nullptr;
  std::string output_file_;
  int writecode_ = 0;
  std::string output_table_;
  int statcode_ = 0;
  int output_slot_ = 0;
  GridMatrix* output_ = nullptr;
  std::unique_ptr<zonalstatistic> statistic_;
};

class RegionalSuperposition : public teilmodellklasse {
 public:
  RegionalSuperposition(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                        const SubModelParams& common);
  ~RegionalSuperposition() override;
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  virtual void WriteOutputs();
  virtual void FlushStatistics();
  void DeleteModule() override;

  int EntityCount() const { return entity_count_; }
  const std::vector<std::unique_ptr<cSuperposition>>& Instances() const { return instances_; }
  StatisticsTable& Statistics() { return statistics_; }
  int StatisticsSize() const { return statistics_size_; }
  int RegionCount() const { return region_count_; }
  const ZoneCodeMap* RegionCodeMap() const { return region_code_map_; }

 private:
  void ReadEntityBlocks();

  StatisticsTable& statistics_;
  int statistics_size_ = 0;
  int region_count_ = 0;
  const ZoneCodeMap* region_code_map_ = nullptr;
  int entity_count_ = 0;
  std::vector<std::unique_ptr<cSuperposition>> instances_;
};
