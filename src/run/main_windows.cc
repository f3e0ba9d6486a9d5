// The entry point on Windows, where the arguments come as UTF-16.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/driver.h"

int wmain(int argc, wchar_t** argv) {
  // The run keeps these for its whole length: they are never freed.
  static std::vector<std::string> arguments = start_windows_process(argc, argv);
  static std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  run_quob(argc, pointers.data());
}
