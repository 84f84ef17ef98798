// Runs a callable under another TZ rule (a POSIX rule needs no time-zone
// database) and restores the previous one.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

namespace TestSupport {

template <class F>
void InZone(const char* Zone, F&& f)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", Zone, 1);
    ::tzset();
    f();
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace TestSupport
