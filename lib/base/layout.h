#pragma once

// Zeroed data a start never touches (the fault handlers' stack, a buffer only a rare path
// fills): kavri's link places it after all other zeroed data (kavri/CMakeLists.txt), so that
// it does not spread the few pages a start writes over many.
#define KAVRI_COLD_BSS __attribute__((section(".bss.kavri.cold")))
