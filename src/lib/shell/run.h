// The program: start-up, the window with the embedded front end, the tray, and the main loop.
#pragma once

namespace kestrune {

// Starts the application and runs it until its window closes or "Quit" is chosen, then ends the process
// with the exit status (0) at once: asynchronous commands still running (a download, a chat stream) do not
// hold the app open after its window has gone. Returns only when start-up fails, with a non-zero status,
// after printing the reason.
//
// Options: --automation lets a WebDriver session (WebKitWebDriver) drive the window.
int run(int argc, char** argv);

}  // namespace kestrune
