#pragma once
// Table in which each statistics writer publishes its latest row: ten words per entry,
// the date of the moment of publishing, the column count and views of the writer's
// arrays, which then follow every completed row. Read only by the external coupling.
#include <cstdint>
#include <string>
#include <vector>

struct StatisticsEntry {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t columns = 0;
  const double* latest_values = nullptr;  // index 1..columns; the entry is free while this is null
  const double* second_values = nullptr;
  const double* relative_areas = nullptr;
  const std::string* name = nullptr;
  const std::uint64_t* codes = nullptr;

  bool IsFree() const { return latest_values == nullptr; }
};

class StatisticsTable {
 public:
  static constexpr int kEntries = 201;
  static constexpr int kUsable = 200;
  StatisticsTable() : entries_(kEntries) {}
  StatisticsEntry& operator[](int i) { return entries_[static_cast<std::size_t>(i)]; }
  const StatisticsEntry& operator[](int i) const { return entries_[static_cast<std::size_t>(i)]; }
  int size() const { return static_cast<int>(entries_.size()); }
  // The first free entry among the first `usable` ones, or -1.
  int FirstFree(int usable) const {
    const int n = usable < size() ? usable : size();
    for (int k = 0; k < n; ++k)
      if (entries_[static_cast<std::size_t>(k)].IsFree()) return k;
    return -1;
  }

 private:
  std::vector<StatisticsEntry> entries_;
};
