// This machine's memory bandwidth (triad) and compute-loop rate at given thread counts,
// for benchmarks that state their own floor (realistic_run.py). One line per count:
//   threads <t> triad_GBs <g> compute_Melem_s <m>
//   triad [--threads 1,8] [--repeat 5]
// Waiting threads should sleep (OMP_WAIT_POLICY=passive), as quilmrun's do.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "machine_probe.h"

int main(int argc, char** argv) {
  std::vector<int> threads = {1, 8};
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--threads") {
      threads.clear();
      std::stringstream ss(v);
      for (std::string t; std::getline(ss, t, ',');) threads.push_back(std::stoi(t));
    } else if (a == "--repeat") {
      repeat = std::max(1, std::stoi(v));
    }
  }
  for (int t : threads)
    std::printf("threads %d triad_GBs %.2f compute_Melem_s %.2f\n", t, bench::TriadGBs(t, repeat),
                bench::ComputeRate(t, repeat) / 1e6);
  return 0;
}
