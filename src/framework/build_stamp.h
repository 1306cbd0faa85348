#pragma once
// When this build was made ("Dec 16 2026" and "16:30:05"), for the banner and the
// "compiled at" lines of the log. Only build_stamp.cpp sees the stamp, so a new one
// (each configure makes one) recompiles that file alone.
const char* BuildDate();
const char* BuildTime();
