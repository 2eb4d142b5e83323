// The tree's own picture programs (Python with matplotlib): found wherever
// the tool runs from, and run with their standard output, the picture,
// written through an output file the tool opened before its run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/output_file.h"

namespace outputs {

// The places a program of the tree is looked for, in order: $TONELOCK_SHARE,
// exe_dir/../share/tonelock (an install, and the build tree, where the
// programs are copied to build/<preset>/share/tonelock), exe_dir itself, and
// the build tree and install prefix this tool was built for.
std::vector<std::filesystem::path> helper_program_places(const std::filesystem::path& exe_dir);

// The first of those places that holds `name`, for the running executable;
// throws std::runtime_error listing where it looked.
std::filesystem::path find_helper_program(std::string_view name);
std::filesystem::path find_helper_program(std::string_view name, const std::filesystem::path& exe_dir);

// Runs /usr/bin/python3 program args..., with `input` on its standard input
// and its standard output written to `out`. Throws std::runtime_error with
// the program's last line of complaint when it fails (a traceback is not
// passed on), and outputs::OutputError when `out` cannot be written.
void run_picture_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::string_view input, OutputFile& out);

}  // namespace outputs
