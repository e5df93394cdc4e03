#pragma once
// The desktop program: the shared start-up, then one GTK window with a
// WebKit web view on the embedded front end, and the event loop until the
// window closes.
//
// Automation (tests only): ORVIK_TEST_SCRIPT names a JavaScript file that
// the page runs once it has loaded; the script ends the run with
// `__orvikTest.report(value)`, whose JSON goes to the file named by
// ORVIK_TEST_REPORT (standard output when unset), and, when
// ORVIK_TEST_SNAPSHOT names a file, a PNG picture of the web view is saved
// there first.
namespace orvik::shell {

// The program's entry: returns the exit status (or starts the program anew
// when the front end asked for a restart).
int run(int argc, char** argv);

}  // namespace orvik::shell
