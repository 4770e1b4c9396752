// A module that the Windows DLL check must refuse: it exports a second
// function, takes nothing from pd.dll, needs the C++ runtime's DLL and moves
// a 32-byte vector to the stack with an aligned instruction.
#include <cstdio>
#include <string>

__declspec(dllexport) int bad_extra(int x) { return x + 1; }

extern "C" __declspec(dllexport) void bad_tilde_setup(void) {
  std::string s = "bad";
  std::puts(s.c_str());
}

// Never called: only its instruction is read.
__asm__(".text\nbad_spill:\n\tvmovaps %ymm0, 32(%rsp)\n\tret\n");
