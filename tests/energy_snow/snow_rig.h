#pragma once
// The component rig with the grids the set-up and the interpolators give the snow model,
// and the text of its section.
#include <memory>
#include <sstream>
#include <string>

#include "energy_snow/component_rig.h"
#include "energy_snow/snowmod.h"

namespace component_rig {

struct SnowValues {
  int method = 1;
  double T0R = 1, T0 = 0, C0 = 3;
  int interval = 1440;
  int read_storage = 0;
};

inline std::string SnowControl(const SnowValues& v) {
  std::ostringstream s;
  s << "[snow_model]\n1\n"
    << v.interval << "\n"
    << v.method << "\n1\n"
    << v.T0R << "\n"
    << v.T0 << "\n0.1\n0.5\n"
    << v.C0 << "\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
    << "rain.asc\n1\nrain.sta 2001\nsnow.asc\n1\nsnow.sta 2001\ndays.asc\n0\ndays.sta 0\n"
    << "age.asc\n0\nage.sta 0\nalbedo.sta 2001\noutflow.asc\n1\noutflow.sta 2001\n"
    << "melt.asc\n0\nmelt.sta 2001\nsolid.asc\n0\nliquid.asc\n0\nstorage.sta 2001\ntotal.asc\n1\n"
    << v.read_storage << "\n\n";
  return s.str();
}

// The rig with the grids the set-up and the interpolators give the snow model.
struct SnowRig : Rig {
  // without: a grid left out.
  explicit SnowRig(const std::string& without = "", int rows = 2, int cols = 3) : Rig("snow_model", rows, cols) {
    auto add = [&](const std::string& name, double v) -> GridMatrix* {
      return name == without ? nullptr : &Add(name, v);
    };
    add("zonegrid_soilmodel", 7);
    add("albedo", 0.3);
    if (GridMatrix* landuse = add("landuse1", 1)) (*landuse)[1][3] = (*landuse)[2][2] = 2;
    add("precipitation", 0);
    add("temperature", 0);
    add("temperature_night", 0);
    add("wind_speed", 2);
  }
  // more: further sections of the control file ([ice_firn], [permafrost], ...).
  std::unique_ptr<schneemodellklasse> Make(const SnowValues& v = SnowValues(), const std::string& more = "") {
    return Rig::Make<schneemodellklasse>(SnowControl(v) + more);
  }
  int Refusal(const SnowValues& v, const std::string& more = "") {
    return CodeOf([&] { Make(v, more); });
  }
};

// The section [ice_firn] of a glacier of fixed extent.
inline std::string IceFirn(const std::string& method = "1", const std::string& DDFice = "6") {
  return "[ice_firn]\n" + method + "\n" + DDFice +
         "\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
         "firn.asc\n1\nfirn.sta 2001\nice.asc\n1\nice.sta 2001\nqglac.sta 2001\n\n";
}

}  // namespace component_rig
