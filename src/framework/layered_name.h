#pragma once
// Names of layered grids: layer k of a grid "name" is registered as "name<k>" (k = 0 for
// the total of a cell, 1..L for the vegetation layers), and the file of a layer k >= 1
// gets "_Layer_" and k before the extension ("et.asc" -> "et_Layer_2.asc"; a name without
// an extension gets it at the end).
#include <string>

inline std::string LayeredVariable(const std::string& base, int k) { return base + std::to_string(k); }

inline std::string LayeredName(const std::string& file_name, int k) {
  if (k < 1) return file_name;
  const std::string tag = "_Layer_" + std::to_string(k);
  const std::size_t slash = file_name.find_last_of('/');
  const std::size_t dot = file_name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
    return file_name + tag;
  return file_name.substr(0, dot) + tag + file_name.substr(dot);
}
