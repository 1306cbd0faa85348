#pragma once
// The command line of quilmrun as its usage message shows it.

// The control files, as the message of a missing control file names them.
constexpr const char* kUsageLine = "usage: quilmrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n";
// The options, which may stand anywhere among the control files.
constexpr const char* kUsageOptions =
    "options (anywhere among the control files):\n"
    "  -diaglevel:LEVEL  the highest level the diagnostics file receives: FATAL, ERROR, WARNING, INFO\n"
    "                    or DEBUG (the default; any other word is DEBUG); the console shows every message\n"
    "  -diagfile:FILE    the diagnostics file (default: Quilm_Diag.xml in the working folder)\n"
    "  -h, --help        this text; no run is made\n"
    "every control file is one run, made one after the other; the exit code is that of the last run\n";
