#pragma once

#include "model/run_report.h"

#include <QString>
#include <cstdio>

// Writes `report` as JUnit XML to `path`, which may be anything a build
// server hands over: "-" or the very file standard output goes to writes to
// `out`; a regular file (or a link to one) or nothing is replaced whole
// through a temporary file, so a reader never sees half a report; a pipe, a
// device or a socket is written in place and never replaced. Throws
// std::runtime_error with the reason.
void writeJUnitFile(const RunReport& report, const QString& path, std::FILE* out);
