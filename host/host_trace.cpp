/*
 * Writes printf-style trace lines while a process-wide switch is on. initialize sets the switch
 * from the environment and must run first, since info and verbose drop their text until then.
 */
#include "host_trace.h"

#include <cstdarg>
#include <string>

#include "pal.h"

namespace brelmo {
namespace trace {

bool g_enabled = false;

namespace {

void write_line(const char* format, va_list args)
{
    // One formatted write per line; the stream is left unflushed.
    std::string line(format);
    // The line ending joins the format itself, so text and ending go out in one call.
    line += "\r\n";
    pal::out_vprintf(line.c_str(), args);
}

}  // namespace

void initialize()
{
    // Repeated calls therefore announce tracing only once.
    if (g_enabled)
        return;
    pal::string_t value;
    if (pal::getenv("COREHOST_TRACE", value) && pal::to_int(value) > 0) {
        g_enabled = true;
        info("%s", "CLR host tracing enabled");
    }
}

bool is_enabled()
{
    return g_enabled;
}

void info(const char* format, ...)
{
    if (!g_enabled)
        return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void verbose(const char* format, ...)
{
    if (!g_enabled)
        return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

}  // namespace trace
}  // namespace brelmo
