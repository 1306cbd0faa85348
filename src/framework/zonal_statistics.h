#pragma once
// Zonal statistics files: per zone, the weighted mean of a grid in every step, averaged
// or summed over an aggregation interval and written as one tab-separated row per
// interval. Rows are buffered (at most kBufferBytes' worth by the row-size formula) and
// appended when the buffer is full, on request and at the end.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/grid.h"
#include "framework/statistics_table.h"
#include "framework/step_date.h"
#include "framework/zones.h"

class zonalstatistic {
 public:
  static constexpr std::uint64_t kBufferBytes = 2097152;
  static constexpr std::uint64_t kBasinOnlyCapacity = 43690;
  static constexpr double kWeightThreshold = -9999;

  // error receives 1 when the construction fails (the message is logged), else 0.
  // listed_codes holds the codes of the output list at indices 1..listed_count.
  zonalstatistic(int& error, DiagnosticLog& log, const GridMatrix* weight_grid, int weight_rows, int weight_cols,
                 const ZoneTable& zone_table, int zone_count, int statcode, int precision, const std::string& path,
                 const std::string& output_directory, int listed_count, const std::vector<int>& listed_codes);
  virtual ~zonalstatistic();
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Off: a statcode not above 1000.
  bool IsOff() const { return type_ < 0; }
  bool IsValid() const { return valid_ != 0; }
  // Whether AddCellValue counts anything: a pass that only feeds statistics that do not
  // can be left out.
  bool Counts() const { return type_ > 0; }

  void OpenFile(const char* mode);
  void CloseFile();
  void FlushBuffer();

  // One cell of zone index z (1..zone count) with value v and weight w.
  void AddCellValue(int row, int col, int z, double v, double w) {
    if (type_ <= 0 || z < 0 || z > zone_count_) return;
    Accumulate(work_[static_cast<std::size_t>(z)], row, col, v, w);
  }

  // The sums of one zone taken apart, for passes that sum the zones in parallel (each
  // zone by one thread): Add its cells in row order, then Keep. The sums are those
  // AddCellValue forms, and no other zone's memory is written meanwhile.
  class ZonePart {
   public:
    ZonePart(zonalstatistic& s, int z)
        : s_(s),
          z_(z),
          on_(s.type_ > 0 && z >= 0 && z <= s.zone_count_),
          r_(on_ ? s.work_[static_cast<std::size_t>(z)] : ZoneRecord{}),
          weights_(s.weight_grid_),
          rows_(s.weight_rows_),
          cols_(s.weight_cols_) {}
    // The sums Accumulate forms, with the weight grid's place and bounds kept here: a
    // pass feeds several statistics per cell, and each would fetch them anew.
    void Add(int row, int col, double v, double w) {
      if (!on_) return;
      r_.n += w;
      if (weights_ && row >= 1 && row <= rows_ && col >= 1 && col <= cols_) {
        const double g = (*weights_)[row][col];
        if (g > kWeightThreshold) {
          r_.RelCellSum += g * w;
          r_.sx += v * g * w;
          return;
        }
      }
      r_.RelCellSum += w;
      r_.sx += w * v;
    }
    // The cells first..last of one row: cell(col, add) calls add(v, w) for each value
    // of the cell, as Add would be called. The sums are those of Add in the same order,
    // with the weight row fetched once and the sums held in registers for the run (those
    // of one part side by side with none other). Outside the weight grid, or at a weight
    // not above the threshold, a cell counts with the weight w alone, which is the weight
    // 1 times w (exact: w and v * w are what the plain sums add).
    template <typename Cell>
    void AddCells(int row, int first, int last, Cell&& cell) {
      if (!on_) return;
      ZonePart* self = this;
      AddCellsOf<1>(&self, row, first, last, cell);
    }
    // The cells first..last of one row, each with weight 1 and the value value_of(col).
    template <typename ValueOf>
    void AddRun(int row, int first, int last, ValueOf&& value_of) {
      AddCells(row, first, last, [&](int col, auto&& add) { add(value_of(col), 1.0); });
    }
    void Keep() {
      if (on_) s_.work_[static_cast<std::size_t>(z_)] = r_;
    }
    bool On() const { return on_; }
    // Whether the two parts weigh their cells by the same grid, with the same bounds.
    bool SharesWeightsWith(const ZonePart& o) const {
      return weights_ == o.weights_ && rows_ == o.rows_ && cols_ == o.cols_;
    }

    // The cells first..last of one row for `count` parts of one zone: cell(col, add)
    // calls add(values, w) for each value of the cell, values[k] the value for parts[k].
    // Each part's sums are those of its own AddCells with the same calls, bit for bit;
    // parts that share their weights (SharesWeightsWith) take the cells side by side,
    // their chains of additions overlapping, with each cell's work done once for them.
    template <typename Cell>
    static void AddCellsOfEach(ZonePart* parts, int count, int row, int first, int last, Cell&& cell) {
      bool shared = true;
      for (int k = 1; k < count; ++k) shared = shared && parts[k].SharesWeightsWith(parts[0]);
      if (!shared) {
        for (int k = 0; k < count; ++k)
          parts[k].AddCells(row, first, last, [&](int col, auto&& add) {
            cell(col, [&](const double* values, double w) { add(values[k], w); });
          });
        return;
      }
      InGroups(count, [&](auto size, int k) {
        ZonePart* group[size()];
        for (int i = 0; i < size(); ++i) group[i] = &parts[k + i];
        AddCellsOf<size()>(group, row, first, last, [&](int col, auto&& add) {
          cell(col, [&](const double* values, double w) { add(values + k, w); });
        });
      });
    }

    // The cells first..last of one row for several parts of one zone that are on and
    // share their weights (SharesWeightsWith), each cell with weight 1 and, for parts[k],
    // the value values[k][col]: the sums of AddRun on each part in turn, bit for bit. The
    // parts' chains of additions run side by side, so that they overlap instead of each
    // waiting for its own previous addition, and the weight of a cell is fetched once.
    static void AddRunOfEach(ZonePart* const* parts, int count, int row, int first, int last,
                             const double* const* values) {
      if (count > 0 && last >= first && !parts[0]->WeightsRow(row)) {
        // No weight grid at this row: every cell adds 1 to the count and to the weight sum,
        // and its value alone to the sum. While the count and weight sum are whole numbers
        // well below 2^53 each of those additions is exact, so adding the run's length at
        // once gives the same bits; the sums of the values keep their chains.
        bool whole = true;
        for (int k = 0; k < count; ++k) whole = whole && Whole(parts[k]->r_.n) && Whole(parts[k]->r_.RelCellSum);
        if (whole) {
          InGroups(count, [&](auto size, int k) { AddValuesOf<size()>(parts + k, first, last, values + k); });
          return;
        }
      }
      InGroups(count, [&](auto size, int k) {
        AddCellsOf<size()>(parts + k, row, first, last, [&](int col, auto&& add) {
          double v[size()];
          for (int i = 0; i < size(); ++i) v[i] = values[k + i][col];
          add(static_cast<const double*>(v), 1.0);
        });
      });
    }

   private:
    // The weight grid's row, null where the grid has none (no weight grid, or a row
    // outside it).
    const double* WeightsRow(int row) const {
      return weights_ && row >= 1 && row <= rows_ ? (*weights_)[row] : nullptr;
    }

    static bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    // A count or weight sum to which whole numbers up to a row's length can be added one
    // by one without rounding.
    static bool Whole(double x) { return x >= 0 && x <= 0x1p52 && x == std::floor(x); }

    // AddCellsOf for K parts at weight 1 without a weight row (WeightsRow null) whose
    // counts and weight sums are Whole: the same bits, the count and weight sum added
    // once for the run.
    template <int K>
    static void AddValuesOf(ZonePart* const* parts, int first, int last, const double* const* values) {
      double sum[K];
      const double* v[K];
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        sum[k] = parts[k]->r_.sx;
        v[k] = values[k];
      }
      for (int col = first; col <= last; ++col)
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) sum[k] += v[k][col];
      const double cells = static_cast<double>(last - first + 1);
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        if (!parts[k]->on_) continue;
        parts[k]->r_.n += cells;
        parts[k]->r_.RelCellSum += cells;
        parts[k]->r_.sx = sum[k];
      }
    }

    // The weight grid's values along the columns first..last of a row: the grid's value
    // at a cell, the threshold outside the grid or without one.
    struct RowWeights {
      const double* row;  // null: no weight grid at this row
      bool inside;        // every column of the run lies in the grid
      int cols;
      double At(int col) const {
        if (inside) return row[col];
        return row && col >= 1 && col <= cols ? row[col] : kWeightThreshold;
      }
    };
    RowWeights WeightsOf(int row, int first, int last) const {
      const double* weights = WeightsRow(row);
      return RowWeights{weights, weights && first >= 1 && last <= cols_, cols_};
    }

    // What one cell gives, the (values, weight) pairs of its add calls in their order,
    // collected and then added where the sums are kept. Added inside the callback, the
    // sums would have their address taken and be stored and loaded again at every cell,
    // each addition waiting for the store of the one before; this way they stay in
    // registers over the run. A cell gives one or two pairs (a land and a glacier part);
    // any further pair goes to a list of its own.
    template <int K>
    class CellAdds {
     public:
      struct Entry {
        double values[K];
        double w;
      };
      // cell(col, add) with add(v, w) (one value) or add(values, w) (K values).
      template <typename Cell>
      void Take(Cell& cell, int col) {
        size_ = 0;
        if (!more_.empty()) more_.clear();
        cell(col, Adder{this});
      }
      int Size() const { return size_; }
      const Entry& At(int t) const { return t < kHeld ? held_[t] : more_[static_cast<std::size_t>(t - kHeld)]; }

     private:
      static constexpr int kHeld = 2;
      struct Adder {
        CellAdds* adds;
        void operator()(double v, double w) const {
          static_assert(K == 1, "one value for one part");
          adds->Add(&v, w);
        }
        void operator()(const double* values, double w) const { adds->Add(values, w); }
      };
      void Add(const double* values, double w) {
        Entry& e = size_ < kHeld ? held_[size_] : more_.emplace_back();
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) e.values[k] = values[k];
        e.w = w;
        ++size_;
      }
      Entry held_[kHeld];
      std::vector<Entry> more_;
      int size_ = 0;
    };

    // group(size, k) for the parts k..k + size - 1 of `count`, in groups of four and what
    // is left (size a compile-time constant).
    template <typename Group>
    static void InGroups(int count, Group&& group) {
      for (int k = 0; k < count;) {
        const int left = count - k;
        if (left >= 4) {
          group(std::integral_constant<int, 4>{}, k);
          k += 4;
        } else if (left == 3) {
          group(std::integral_constant<int, 3>{}, k);
          k += 3;
        } else if (left == 2) {
          group(std::integral_constant<int, 2>{}, k);
          k += 2;
        } else {
          group(std::integral_constant<int, 1>{}, k);
          k += 1;
        }
      }
    }

    // AddCells for the K parts side by side: cell(col, add) calls add(values, w), values[k]
    // the value for parts[k]. A part that is off keeps its sums.
    template <int K, typename Cell>
    static void AddCellsOf(ZonePart* const* parts, int row, int first, int last, Cell&& cell) {
      const ZonePart& p0 = *parts[0];
      double n[K], weight_sum[K], sum[K];
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        n[k] = parts[k]->r_.n;
        weight_sum[k] = parts[k]->r_.RelCellSum;
        sum[k] = parts[k]->r_.sx;
      }
      // The parts add the same weights cell by cell: where their counts and weight sums
      // hold the same bits as well (the parts of one step's statistics side by side,
      // begun at 0), those two chains are added once for all and copied, with the same
      // bits as each part's own.
      bool same = true;
#pragma GCC unroll 4
      for (int k = 1; k < K; ++k) same = same && SameBits(n[k], n[0]) && SameBits(weight_sum[k], weight_sum[0]);
      const RowWeights weights = p0.WeightsOf(row, first, last);
      CellAdds<K> adds;
      if (K > 1 && same) {
        double count = n[0], weight_total = weight_sum[0];
        for (int col = first; col <= last; ++col) {
          const double factor = EffectiveWeight(weights.At(col));
          adds.Take(cell, col);
          for (int t = 0; t < adds.Size(); ++t) {
            const typename CellAdds<K>::Entry& a = adds.At(t);
            count += a.w;
            weight_total += factor * a.w;
#pragma GCC unroll 4
            for (int k = 0; k < K; ++k) sum[k] += a.values[k] * factor * a.w;
          }
        }
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
          n[k] = count;
          weight_sum[k] = weight_total;
        }
      } else {
        for (int col = first; col <= last; ++col) {
          const double factor = EffectiveWeight(weights.At(col));
          adds.Take(cell, col);
          for (int t = 0; t < adds.Size(); ++t) {
            const typename CellAdds<K>::Entry& a = adds.At(t);
#pragma GCC unroll 4
            for (int k = 0; k < K; ++k) {
              n[k] += a.w;
              weight_sum[k] += factor * a.w;
              sum[k] += a.values[k] * factor * a.w;
            }
          }
        }
      }
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        if (!parts[k]->on_) continue;
        parts[k]->r_.n = n[k];
        parts[k]->r_.RelCellSum = weight_sum[k];
        parts[k]->r_.sx = sum[k];
      }
    }

    zonalstatistic& s_;
    int z_;
    bool on_;
    ZoneRecord r_;
    const GridMatrix* weights_;
    int rows_, cols_;
  };
  ZonePart Part(int z) { return ZonePart(*this, z); }

  // The factor of a cell's weight: the weight grid's value g where it is above the
  // threshold, else 1 (the cell counts with its weight alone).
  static double EffectiveWeight(double g) { return g > kWeightThreshold ? g : 1.0; }

 private:
  void Accumulate(ZoneRecord& r, int row, int col, double v, double w) const {
    r.n += w;
    if (weight_grid_ && row >= 1 && row <= weight_rows_ && col >= 1 && col <= weight_cols_) {
      const double g = (*weight_grid_)[row][col];
      if (g > kWeightThreshold) {
        r.RelCellSum += g * w;
        r.sx += v * g * w;
        return;
      }
    }
    r.RelCellSum += w;
    r.sx += w * v;
  }

 public:
  void BeginStep();
  void EndStep(const StepDate& date);

  // Creates the file with its three header lines and publishes the statistic in the
  // first free entry among 0..usable-1; returns that entry, -1 when off or none is free.
  virtual int WriteHeader(const std::string& module, const std::string& variable, StatisticsTable& table, int usable);
  // Last flush and release.
  virtual void Finish();

  // The per-zone accumulators of the current step (n, sx, RelCellSum); zonenwert and rel
  // are those of the zone table handed over.
  const ZoneTable& WorkingTable() const { return work_; }
  std::uint64_t Capacity() const { return capacity_; }
  std::uint64_t BufferedRows() const { return row_count_; }
  // Rows the buffer holds memory for: grows with use, never beyond the capacity.
  std::uint64_t ReservedRows() const { return row_dates_.capacity(); }
  std::int64_t Columns() const { return columns_; }
  const std::vector<double>& LatestValues() const { return latest_; }
  double LastValue() const { return last_value_; }
  const std::string& Path() const { return path_; }

 protected:
  // Starts a row at the date when the interval is complete; returns whether it did.
  bool BeginRowIfDue(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
  void StoreColumn(double v);
  void AddIntervalSums(int first_zone);
  void KeepIntervalSums(int first_zone);
  void CompleteRow();
  void Publish(StatisticsTable& table, int entry, const std::string* name);
  void Unpublish();
  bool ListsZones() const { return type_ == 5 || type_ == 6; }
  bool AllZones() const { return type_ == 2 || type_ == 4; }
  // Types 1, 2 and 5 average over the interval; all others sum the step means.
  bool Averages() const { return type_ == 1 || type_ == 2 || type_ == 5; }
  void AppendValue(std::string& out, double v, int precision) const;
  // The first and third header lines, one column per zone written: line 1 its code,
  // line 3 its value (the relative area, or third_line[z] when given); the basin total's
  // column when `total_column`. Notes the codes and areas of the published entry.
  void ZoneHeaderLines(const std::vector<double>* third_line, bool total_column, std::string& line1,
                       std::string& line3);
  // Creates the file with the three lines; `name_tail` follows the name on line 2.
  void WriteHeaderFile(const std::string& line1, const std::string& line3, const std::string& name_tail = "");

  int valid_ = 0;
  DiagnosticLog& log_;
  ZoneTable work_;
  std::vector<std::array<std::int64_t, 4>> row_dates_;  // grows on demand up to the capacity
  std::vector<double> row_values_;                      // (columns + 1) cells per row
  std::array<std::int64_t, 4> latest_date_{};
  std::int64_t columns_ = 0;
  std::vector<double> latest_;
  std::vector<double> second_;
  std::vector<double> relative_areas_;
  std::string name_;
  std::vector<std::uint64_t> codes_;
  std::uint64_t capacity_ = 0;
  std::uint64_t row_count_ = 0;
  std::uint64_t column_counter_ = 0;
  const GridMatrix* weight_grid_ = nullptr;
  int weight_rows_ = 0;
  int weight_cols_ = 0;
  int zone_count_ = 0;
  int precision_ = 0;
  int type_ = -1;
  int aggregation_ = 0;
  int listed_count_ = 0;
  std::vector<int> listed_codes_;  // 1..listed count
  std::string path_;
  std::FILE* file_ = nullptr;
  double last_value_ = 0;
  int steps_ = 0;
  std::vector<double> interval_n_, interval_sx_, interval_rel_;  // 0..zone count
  std::vector<int> list_index_;                                  // 1..listed count: zone index
  StatisticsTable* table_ = nullptr;
  int entry_ = -1;
};

// Sums with which the routing model compares routed and observed discharge, for one
// zone and one lag: count of compared values c, sum of the differences s, sum of the
// squared differences q, count of observed values m, their sum o and sum of squares p.
struct EfficiencySums {
  double c = 0, s = 0, q = 0, m = 0, o = 0, p = 0;
};
// [lag index 0..20 = lag -10..+10][zone 1..zone count]
using EfficiencyAccumulators = std::vector<std::vector<EfficiencySums>>;

// Efficiency measures of one zone record: 1 - error variance / observed variance.
double RSquare(const EfficiencySums& r);
double CoefficientOfVariation(const EfficiencySums& r);

// Routed discharge per subbasin: no basin total, a second published entry for the
// observed runoff, and the efficiency table at the end of the run.
class routstatistic : public zonalstatistic {
 public:
  // header_values: one value per zone (index 0..zone count) for the third header line.
  routstatistic(int& error, DiagnosticLog& log, const GridMatrix* weight_grid, int weight_rows, int weight_cols,
                const ZoneTable& zone_table, int zone_count, int statcode, int precision, const std::string& path,
                const std::string& output_directory, int listed_count, const std::vector<int>& listed_codes,
                const std::vector<double>& header_values);
  ~routstatistic() override;

  int WriteHeader(const std::string& module, const std::string& variable, StatisticsTable& table, int usable) override;
  // Text that follows the name on the second header line (the unit the routed values
  // and the observed series they are compared with are taken in); set before the header.
  void SetUnitNote(const std::string& note) { unit_note_ = note; }
  void Finish() override;
  void WriteEfficiencyTable(const EfficiencyAccumulators& linear, const EfficiencyAccumulators& logarithmic);
  void EndRoutingStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);

  // Observed runoff per column, filled by the routing model.
  std::vector<double>& ObservedValues() { return observed_; }

 private:
  std::vector<double> header_values_;
  std::string unit_note_;
  std::array<std::int64_t, 4> observed_date_{};
  std::int64_t observed_columns_ = 0;
  std::vector<double> observed_;
  std::vector<double> observed_second_;
  std::vector<double> observed_areas_;
  std::string observed_name_;
  std::vector<std::uint64_t> observed_codes_;
  int observed_entry_ = -1;
};

// The statistics of one model: made in order, begun, ended, flushed and finished
// together. A statistic kept with ends_with_set false is ended by its owner (after
// something the step computes later).
class StatisticsSet {
 public:
  // The table the statistics are published in, its first `usable` entries.
  StatisticsSet(StatisticsTable& table, int usable) : table_(table), usable_(usable) {}
  StatisticsTable& Table() const { return table_; }
  int Usable() const { return usable_; }
  zonalstatistic& Keep(std::unique_ptr<zonalstatistic> statistic, bool ends_with_set = true);
  void BeginStep();
  void EndStep(const StepDate& date);
  // Flushes in the order made, or in the one given by SetFlushOrder.
  void Flush();
  // The statistics (of this set) Flush writes out, in this order.
  void SetFlushOrder(std::vector<zonalstatistic*> order) { flush_order_ = std::move(order); }
  // Last flush of every statistic, in order, then their release.
  void Finish();
  bool Counts() const;

 private:
  struct Kept {
    std::unique_ptr<zonalstatistic> statistic;
    bool ends_with_set = true;
  };
  StatisticsTable& table_;
  int usable_ = 0;
  std::vector<Kept> kept_;
  std::vector<zonalstatistic*> flush_order_;
};
