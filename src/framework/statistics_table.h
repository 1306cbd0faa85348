#pragma once
// Table in which each statistics writer publishes its latest row.
#include <string>
#include <vector>

struct StatisticsEntry {
  std::string name;
  std::vector<double> values;
  bool in_use = false;
};

class StatisticsTable {
 public:
  static constexpr int kEntries = 201;
  static constexpr int kUsable = 200;
  StatisticsTable() : entries_(kEntries) {}
  StatisticsEntry& operator[](int i) { return entries_[static_cast<std::size_t>(i)]; }
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<StatisticsEntry> entries_;
};
