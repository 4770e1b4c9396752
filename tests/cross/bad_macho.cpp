// A macOS module that the Mach-O check must refuse: it exports a second
// function, takes a function that no host has, and (as linked by
// scripts/cross.sh check-macho) needs a library beside libSystem and has no
// signature on arm64 or no arm64 slice at all.
extern "C" void not_a_host_function(void);
extern "C" void extra_library_function(void);

extern "C" __attribute__((visibility("default"))) int bad_extra(int x) { return x + 1; }

extern "C" __attribute__((visibility("default"))) void bad_tilde_setup(void) {
  not_a_host_function();
  extra_library_function();
}
