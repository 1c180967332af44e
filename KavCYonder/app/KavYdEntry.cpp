// KavCYonder/app/KavYdEntry.cpp
// dizureruz.exe's entry point; only the program compiles it.
#include "KavCYonder/app/KavYdMain.h"

int main(int argc, char **argv) { return kav_yd_main(argc, argv); }
