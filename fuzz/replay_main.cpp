// Runs a fuzz target's LLVMFuzzerTestOneInput once on each file given, or on
// each file in each directory given, without libFuzzer, so that any compiler
// and any build replays the corpus. A failed check aborts. Each input must
// finish within GORVDUMP_FUZZ_TIMEOUT seconds (default 60). Fails when there
// was nothing to replay, so an emptied corpus does not pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            std::vector<fs::path> here;
            for (const fs::directory_entry& e : fs::directory_iterator(arg)) {
                if (e.is_regular_file())
                    here.push_back(e.path());
            }
            std::sort(here.begin(), here.end());
            inputs.insert(inputs.end(), here.begin(), here.end());
        } else if (fs::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "nothing to replay\n");
        return 1;
    }

    const char* limitText = std::getenv("GORVDUMP_FUZZ_TIMEOUT");
    const unsigned limit = limitText && *limitText ? static_cast<unsigned>(std::atoi(limitText)) : 60u;
    (void)limit;
    for (const fs::path& p : inputs) {
        std::vector<char> bytes;
        {
            std::ifstream in(p, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "%s: cannot read\n", p.string().c_str());
                return 1;
            }
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", p.string().c_str(), bytes.size());
#ifndef _WIN32
        alarm(limit);  // SIGALRM ends the process: an input that runs too long fails
#endif
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
#ifndef _WIN32
        alarm(0);
#endif
    }
    std::printf("replayed %zu inputs, no check failed\n", inputs.size());
    return 0;
}
