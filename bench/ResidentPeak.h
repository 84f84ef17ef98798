// Peak resident memory of the benchmark process over a stretch of work:
// ResetPeak starts a new peak and answers the resident size it starts
// from; StatusBytes("VmHWM") read afterwards is the peak reached since.
#pragma once
#include <cstdint>
#include <string>

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
int64_t StatusBytes(const std::string& Field);
// Starts a new peak: the resident size now, with freed memory given back
// first so that reusing it is not left out.
int64_t ResetPeak();
