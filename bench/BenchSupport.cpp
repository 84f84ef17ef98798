/*
 * Reads the process's memory figures from Linux's /proc and keeps a temporary folder for as long
 * as its object lives.
 */
#include "BenchSupport.h"

#include <malloc.h>
#include <stdlib.h>

#include <fstream>

int64_t StatusBytes(const std::string& Field)
{
    std::ifstream in("/proc/self/status");
    // The kernel gives kB: "VmRSS: 2048 kB" becomes 2048 * 1024 = 2097152. An absent field gives
    // 0.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, Field.size() + 1, Field + ":") == 0) return std::stoll(line.substr(Field.size() + 1)) * 1024;
    return 0;
}

int64_t ResetPeak()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusBytes("VmRSS");
}

TBenchDir::TBenchDir(const std::string& Prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    Dir = ::mkdtemp(pattern.data());
}

TBenchDir::~TBenchDir()
{
    std::filesystem::remove_all(Dir);
}
