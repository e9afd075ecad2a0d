#pragma once

// How every tool starts and ends alike.

// Runs `body`: installs the crash handler, reads the machine's configuration first (unless the
// arguments only ask for help or the version) so that a machine.ini that does not parse stops
// the tool with its reason and status 1, and ends whatever the body can fail with as a message
// "<tool>: ..." and status 1, never as an abort.
int RunTool(const char* tool, int argc, char** argv, int (*body)(int, char**));
