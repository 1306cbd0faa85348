// Fuzzes the positional control-file readers: section search, the value readers of
// every type and the two-value reader. The first line of the input is a script (one
// character per read), the rest is the control-file text that the script reads.
#include <cstdint>
#include <string>

#include "framework/model_object.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  const std::string script = input.substr(0, nl == std::string::npos ? input.size() : nl);
  const std::string text = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  if (script.size() > 64) return 0;

  fuzz_support::QuietLog q;
  try {
    modelobject obj(q.log, fuzz_support::PathOf("fuzz.ctl"), false, false, "", "", nullptr);
    obj.SetModuleName("fuzz_model");
    ControlFile& f = obj.Control();
    f.SetText(text);
    int i = 0;
    std::int64_t l = 0;
    double d = 0, e = 0;
    std::string w, line;
    for (char op : script) {
      switch (op) {
        case 'f':
          obj.FindSection("[s]", false);
          break;
        case 'F':
          obj.FindSection("[s]", true);
          break;
        case 'g':
          obj.FindSection("[t]", false);
          break;
        case 'i':
          obj.ReadValue(f, i, "int value");
          break;
        case 'l':
          obj.ReadValue(f, l, "int64 value");
          break;
        case 'd':
          obj.ReadValue(f, d, "double value");
          break;
        case 'w':
          obj.ReadValue(f, w, "word");
          break;
        case 'n':
          obj.ReadValue(f, w, "short word", 200);
          break;
        case 'p':
          obj.ReadTwoValues(f, w, i, "name and code");
          break;
        case 'q':
          obj.ReadTwoValues(f, d, e, "two numbers");
          break;
        case 'r':
          obj.ReadTwoValues(f, i, l, "two integers");
          break;
        case 'I':
          obj.Reader().ScanValue(f, i);
          break;
        case 'D':
          obj.Reader().ScanValue(f, d);
          break;
        case 'W':
          obj.Reader().ScanValue(f, w);
          break;
        case 's':
          obj.Reader().SkipLine(f);
          break;
        case 'L':
          f.ReadLine(line);
          break;
        default:
          break;
      }
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
