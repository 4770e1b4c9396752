// A module that the Windows DLL check must refuse: it exports a second
// function, takes nothing from pd.dll and needs the C++ runtime's DLL.
#include <cstdio>
#include <string>

__declspec(dllexport) int bad_extra(int x) { return x + 1; }

extern "C" __declspec(dllexport) void bad_tilde_setup(void) {
  std::string s = "bad";
  std::puts(s.c_str());
}
