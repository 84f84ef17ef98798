// Helpers the benchmarks share: the peak resident memory of the process
// over a stretch of work (ResetPeak starts a new peak and answers the
// resident size it starts from; StatusBytes("VmHWM") read afterwards is the
// peak reached since), numbered names, and a temporary folder for a
// benchmark's files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
int64_t StatusBytes(const std::string& Field);
// Starts a new peak: the resident size now, with freed memory given back
// first so that reusing it is not left out.
int64_t ResetPeak();

// Prefix followed by the number, as "f12". Built by appending: gcc 12 warns
// falsely of overlapping copies in a literal + std::string.
inline std::string Numbered(const char* Prefix, int64_t Number)
{
    std::string name = Prefix;
    name += std::to_string(Number);
    return name;
}

// A folder under the temporary folder named Prefix and a random tail,
// removed with what it holds when it goes.
struct TBenchDir {
    std::filesystem::path Dir;
    explicit TBenchDir(const std::string& Prefix);
    ~TBenchDir();
    TBenchDir(const TBenchDir&) = delete;
    TBenchDir& operator=(const TBenchDir&) = delete;
    std::string File(const std::string& Name) const { return (Dir / Name).string(); }
};
