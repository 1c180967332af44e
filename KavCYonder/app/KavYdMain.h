// KavCYonder/app/KavYdMain.h
#pragma once
#include "kavCCoreLib/application/KavCApplication.h"

// The program: the command line into settings through the application
// object, then the viewer's main function. The process's exit code: 0 help
// shown, window closed or test steps passed; 2 a test step failed; 64 a
// setting refused; 69 no display, or the link closed before the welcome
// under --test; 70 something could not be made; 78 the command line did not
// parse.
int kav_yd_main(int argc, char **argv);
// The application's main function: reads and checks the settings, opens the
// window and runs the viewer until the window closes or the steps end.
int yonderMain(KavCApplication_t *app, int argc, char **argv, void *userdata);
