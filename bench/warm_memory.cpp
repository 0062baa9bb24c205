// warm_memory MIB: touches MIB mebibytes of fresh memory, one byte per page,
// and gives it back on exit.
//
// Why the benchmark needs it: on a virtual machine whose host takes back
// the guest's free memory (free page reporting, ballooning), the first touch
// of such a page after it was given back costs a fault on the host, several
// microseconds per page. Every timed command writes its whole output into
// the page cache, i.e. into pages that were free a moment before, so without
// this step each run pays a random part of several seconds, depending on how
// much of the free memory the host took back since the last run. Run just
// before a command, this tool pulls those pages back in and frees them, so
// that the command finds most of them ready. On the machine this was made
// on it steadied runs that write up to a GiB or so; runs that write several
// GB still swing. Every command of a comparison gets the same preparation.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

int main(int argc, char** argv)
{
    char* end = nullptr;
    const unsigned long long mib = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "usage: warm_memory MIB\n");
        return 2;
    }
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) {
        std::fprintf(stderr, "warm_memory: cannot allocate %llu MiB\n", mib);
        return 1;
    }
    const std::size_t page = 4096;
    volatile char* p = block.get();
    for (std::size_t i = 0; i < size; i += page)
        p[i] = 1;
    return 0;
}
