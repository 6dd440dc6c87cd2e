// Tracing of the runtime host, switched on by COREHOST_TRACE (an integer above 0).
#pragma once

namespace brelmo {
namespace trace {

// Process-wide switch; once on, it stays on.
extern bool g_enabled;

// Reads COREHOST_TRACE and switches tracing on when it holds an integer above 0.
void initialize();
bool is_enabled();

// Write one line (the formatted text and CR LF) to standard output when tracing is on.
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trace
}  // namespace brelmo
