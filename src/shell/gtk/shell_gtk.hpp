// The desktop shell on GTK 3 and WebKitGTK 4.1: the windows, the embedded pages on the
// "sambriquel" scheme, the bridge of commands and events, and the program's start-up.
#pragma once

namespace shell {

// Builds and runs the application; returns the process's exit status.
//   --automation  lets a WebDriver session drive the main window (tests only).
int run_app(int argc, char** argv);

}  // namespace shell
