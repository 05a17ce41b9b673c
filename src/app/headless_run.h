#pragma once

#include "app/command_line_options.h"

#include <cstdio>
#include <memory>

class SerialPortApi;

// `ostrilo2 --run`: runs one command file against the device with no window
// and no display, printing a line per step, and returns the exit code (0
// passed, 1 an expectation failed, 2 a file, link or stop). Needs a
// QCoreApplication; SIGINT and SIGTERM stop the run cleanly.
int runHeadless(const CommandLineOptions::RunOptions& options,
                std::shared_ptr<SerialPortApi> serialApi, std::FILE* out, std::FILE* err);
